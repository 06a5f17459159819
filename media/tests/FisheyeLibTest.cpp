/*
 * Calls the C interface of the fisheye library and checks return codes, values written back and
 * what arrives at a headless renderer that counts calls and records change masks. The fixture
 * opens a handle before its tests and releases it afterwards; renderer() reaches the renderer
 * behind that handle. Options travel from a _FisheyeOption record through a check into
 * handle->Staged, then to the renderer with a change mask, and limited view values return in the
 * same record. Drawing needs the pictures and both targets first, which makeReady() supplies. The
 * model table and the info record are also tested without a handle.
 */
#include "FisheyeLib.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FisheyeHeadlessRenderer.h"

namespace {

// GoogleTest builds a new fixture object for each test, so the handle and the counters of the
// renderer behind it start afresh.
class FisheyeLibTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp makes GoogleTest skip the test body but still run TearDown,
        // hence the null check there.
        ASSERT_EQ(Fisheye_InitialWith(&handle, kFisheyeInterfaceVersion, &headlessOps()), kFisheyeOk);
        ASSERT_NE(handle, nullptr);
    }
    void TearDown() override {
        if (handle != nullptr) {
            EXPECT_EQ(Fisheye_Release(&handle), kFisheyeOk);
        }
    }
    HeadlessRenderer& renderer() { return *HeadlessRenderer::of(handle); }

    // Input 1256 by 1256 with its circle, output 640 by 480, a ceiling camera, both targets.
    void makeReady() {
        // Flags names the fields the call should take. The null buffers below pass because neither
        // buffer flag is set.
        _FisheyeOption o{};
        o.Flags = FISHEYE_OPT_IN_PICTURE | FISHEYE_OPT_OUT_PICTURE | FISHEYE_OPT_OUT_ROI | FISHEYE_OPT_FOV_CENTER |
                  FISHEYE_OPT_FOV_RADIUS | FISHEYE_OPT_MOUNT_TYPE;
        o.InVPicture = {1256, 1256, 1256 * 3, kFisheyeFormatGL, nullptr};
        o.OutVPicture = {640, 480, 0, kFisheyeFormatGL, nullptr};
        o.OutRoi = {0, 0, 640, 480};
        // The circle touches the picture's four edges: 628 is half of 1256, so centre minus and
        // plus radius give 0 and 1256.
        o.FOVCenter = {628, 628};
        o.FOVRadius = 628;
        o.MountType = eFisheyeMountCeiling;
        // An ASSERT in this helper returns from the helper alone; the calling test carries on,
        // already marked as failed.
        ASSERT_EQ(Fisheye_SetOption(handle, &o), kFisheyeOk);
        ASSERT_EQ(Fisheye_SetInputTexture(handle, 7), kFisheyeOk);
        ASSERT_EQ(Fisheye_SetOutputFramebuffer(handle, 1, 0), kFisheyeOk);
        ASSERT_TRUE(renderer().view.ready());
    }

    FisheyeHandle handle = nullptr;
};

TEST(FisheyeLibLifecycle, InitialAndReleaseRefuseWhatTheyCannotUse) {
    // A non-null marker, not a real handle: it shows that a refused call overwrites the caller's
    // variable with null. The first call gets no address to write to, so the second one does it.
    FisheyeHandle h = reinterpret_cast<FisheyeHandle>(0x1);
    EXPECT_EQ(Fisheye_InitialWith(nullptr, kFisheyeInterfaceVersion, &headlessOps()), kFisheyeErrorInvalidArgument);
    EXPECT_EQ(Fisheye_InitialWith(&h, kFisheyeInterfaceVersion, nullptr), kFisheyeErrorInvalidArgument);
    EXPECT_EQ(h, nullptr);
    struct Case {
        std::uint32_t version;
        int result;
    };
    // The upper 16 bits do not decide here: 0x3030, 0x1234 and 0 each occur in an accepted row. A
    // low byte of 0x34 is refused, and so is 0x31 in the byte above it, where 0x30 and 0x00 pass.
    const Case cases[] = {
        {0x30303033u, kFisheyeOk},           {0x12340033u, kFisheyeOk}, {0x30303034u, kFisheyeErrorVersion},
        {0x00003133u, kFisheyeErrorVersion}, {0x00003033u, kFisheyeOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // The marker goes back in each round, because Release has left h null and a refused call
        // that wrote nothing would otherwise look correct.
        h = reinterpret_cast<FisheyeHandle>(0x1);
        EXPECT_EQ(Fisheye_InitialWith(&h, c.version, &headlessOps()), c.result);
        EXPECT_EQ(h != nullptr, c.result == kFisheyeOk);
        if (h != nullptr) {
            EXPECT_EQ(Fisheye_Release(&h), kFisheyeOk);
            EXPECT_EQ(h, nullptr);
        }
    }
    EXPECT_EQ(Fisheye_Release(nullptr), kFisheyeErrorInvalidArgument);
    // Two cases are kept apart: no address at all is an invalid argument, while the address of a
    // null handle is a null-handle error. Since Release nulls the variable, a second Release ends
    // up in the latter.
    FisheyeHandle none = nullptr;
    EXPECT_EQ(Fisheye_Release(&none), kFisheyeErrorNullHandle);
}

TEST(FisheyeLibLifecycle, NullHandleIsRefusedEverywhere) {
    // A record without flags is accepted on a live handle, so the refusal comes from the null
    // handle alone.
    _FisheyeOption o{};
    EXPECT_EQ(Fisheye_SetOption(nullptr, &o), kFisheyeErrorNullHandle);
    EXPECT_EQ(Fisheye_OneFrame(nullptr), kFisheyeErrorNullHandle);
    EXPECT_EQ(Fisheye_SetModelName(nullptr, "QNTR-FE100"), kFisheyeErrorNullHandle);
    EXPECT_EQ(Fisheye_ResetView(nullptr), kFisheyeErrorNullHandle);
    EXPECT_EQ(Fisheye_SetInputTexture(nullptr, 1), kFisheyeErrorNullHandle);
    EXPECT_EQ(Fisheye_SetOutputFramebuffer(nullptr, 1, 0), kFisheyeErrorNullHandle);
}

TEST_F(FisheyeLibTest, NothingIsDrawnUntilTheRendererHasEverything) {
    EXPECT_EQ(Fisheye_OneFrame(handle), kFisheyeErrorNotReady);
    makeReady();
    EXPECT_EQ(Fisheye_OneFrame(handle), kFisheyeOk);
    // The count is 1 after two calls, so the refused frame did not reach the drawing code.
    EXPECT_EQ(renderer().framesDrawn, 1);
}

TEST_F(FisheyeLibTest, NoFlagsCallsNothing) {
    _FisheyeOption o{};
    EXPECT_EQ(Fisheye_SetOption(handle, &o), kFisheyeOk);
    // With no flags set the call succeeds without going to the renderer; a missing record is an
    // error even so.
    EXPECT_EQ(renderer().setOptionCalls, 0);
    EXPECT_EQ(Fisheye_SetOption(handle, nullptr), kFisheyeErrorInvalidArgument);
}

TEST_F(FisheyeLibTest, GeometryGroupIsCheckedThenAppliedInOneCall) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to this plain function pointer. Each one breaks a
        // single aspect of a record that is valid before it runs.
        void (*spoil)(_FisheyeOption&);
        int result;
    };
    const Case cases[] = {
        {"input format 2", [](_FisheyeOption& o) { o.InVPicture.Format = 2; }, kFisheyeErrorOptionRecord},
        {"output format -1", [](_FisheyeOption& o) { o.OutVPicture.Format = -1; }, kFisheyeErrorOptionRecord},
        {"input buffer flagged but null",
         [](_FisheyeOption& o) {
             // The base record already holds a null buffer; adding the flag is what turns it into
             // an error.
             o.Flags |= FISHEYE_OPT_IN_BUFFER;
             o.InVPicture.Buffer = nullptr;
         },
         kFisheyeErrorOptionRecord},
        {"output buffer flagged but null",
         [](_FisheyeOption& o) {
             o.Flags |= FISHEYE_OPT_OUT_BUFFER;
             o.OutVPicture.Buffer = nullptr;
         },
         kFisheyeErrorOptionRecord},
        {"mount 3", [](_FisheyeOption& o) { o.MountType = 3; }, kFisheyeErrorInvalidArgument},
        {"mount -1", [](_FisheyeOption& o) { o.MountType = -1; }, kFisheyeErrorInvalidArgument},
        {"dewarp type 4",
         [](_FisheyeOption& o) {
             o.Flags |= FISHEYE_OPT_DEWARP_TYPE;
             o.DewarpType = 4;
         },
         kFisheyeErrorInvalidArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _FisheyeOption o{};
        o.Flags = FISHEYE_OPT_IN_PICTURE | FISHEYE_OPT_OUT_PICTURE | FISHEYE_OPT_MOUNT_TYPE;
        o.InVPicture = {800, 600, 0, kFisheyeFormatGL, nullptr};
        o.OutVPicture = {640, 480, 0, kFisheyeFormatGL, nullptr};
        // Floor differs from the wall mount the renderer starts with, so a mount applied by
        // mistake would show in the check below.
        o.MountType = eFisheyeMountFloor;
        c.spoil(o);
        const int callsBefore = renderer().setOptionCalls;
        EXPECT_EQ(Fisheye_SetOption(handle, &o), c.result);
        // Refused before the renderer saw any of it.
        EXPECT_EQ(renderer().setOptionCalls, callsBefore);
        EXPECT_EQ(renderer().view.mountType(), eFisheyeMountWall);
    }
    // The fields copied before the refused mount stay staged, unapplied.
    EXPECT_EQ(handle->Staged.InVPicture.Width, 800u);
    // The renderer's own input picture is still empty: staging a field and applying it are
    // separate steps.
    EXPECT_EQ(renderer().view.inputPicture().Width, 0u);

    _FisheyeOption o{};
    o.Flags = FISHEYE_OPT_MOUNT_TYPE | FISHEYE_OPT_FOV_RADIUS | FISHEYE_OPT_DEWARP_TYPE;
    o.MountType = eFisheyeMountFloor;
    o.FOVRadius = 300;
    o.DewarpType = kFisheyeDewarpPanorama;
    ASSERT_EQ(Fisheye_SetOption(handle, &o), kFisheyeOk);
    EXPECT_EQ(renderer().setOptionCalls, 1);
    // No picture bits appear, although the refused records left an 800 by 600 picture staged.
    // Their fields stay behind, but not as pending changes. Three flags arrive together in a
    // single call.
    EXPECT_EQ(renderer().lastMask, kFisheyeChangeMountType | kFisheyeChangeRadius | kFisheyeChangeViewMode);
    EXPECT_EQ(renderer().view.viewMode(), eFisheyeViewPanorama);
    // A successful call clears the staged mask, so the next record starts with nothing pending.
    EXPECT_EQ(handle->Staged.Mask, 0u);
}

TEST_F(FisheyeLibTest, ViewValuesAreAppliedOneGroupAtATimeAndWrittenBack) {
    makeReady();
    // makeReady() has set options of its own; their masks must go before the sequence below can be
    // compared whole.
    renderer().masks.clear();
    _FisheyeOption o{};
    o.Flags = FISHEYE_OPT_SCALE | FISHEYE_OPT_PITCH | FISHEYE_OPT_YAW | FISHEYE_OPT_ROLL | FISHEYE_OPT_SCROLL;
    o.Scale = 50;
    o.Pitch = -30;
    o.Yaw = 20;
    o.Roll = -90;
    o.Scroll = 720.5f;
    ASSERT_EQ(Fisheye_SetOption(handle, &o), kFisheyeOk);
    // Five flags give four calls, since yaw and pitch share one. Scale comes first because the
    // pitch limit depends on it.
    EXPECT_EQ(renderer().masks,
              (std::vector<std::uint32_t>{kFisheyeChangeScale, kFisheyeChangeYaw | kFisheyeChangePitch,
                                          kFisheyeChangeRoll, kFisheyeChangeScroll}));
    // 50 lies below the lowest scale and is raised to 70. Roll and scroll wrap instead of stopping
    // at a limit: -90 + 360 = 270, and 720.5 - 2 * 360 = 0.5.
    EXPECT_EQ(o.Scale, 70u);
    EXPECT_EQ(o.Pitch, 0);  // a ceiling camera does not look up
    EXPECT_EQ(o.Yaw, 0);    // nor turn sideways
    EXPECT_FLOAT_EQ(o.Roll, 270);
    EXPECT_FLOAT_EQ(o.Scroll, 0.5f);

    o.Flags = FISHEYE_OPT_SCALE | FISHEYE_OPT_PITCH;
    // Half the view's height covers atan(100 / scale) degrees, and the pitch limit is about 90
    // minus that. Scale 5000 is cut to 1200, giving about 90 - 4.8 = 85.2. With the earlier scale
    // of 70 the limit would be near 35, so this also proves the order.
    o.Scale = 5000;
    o.Pitch = 89;
    ASSERT_EQ(Fisheye_SetOption(handle, &o), kFisheyeOk);
    EXPECT_EQ(o.Scale, 1200u);
    // Limited for the scale the same record set.
    EXPECT_GT(o.Pitch, 84.5f);
    EXPECT_LT(o.Pitch, 85.3f);
}

TEST_F(FisheyeLibTest, CroppedPanoramaRefusesViewValues) {
    makeReady();
    _FisheyeOption o{};
    o.Flags = FISHEYE_OPT_DEWARP_TYPE;
    o.DewarpType = kFisheyeDewarpCroppedPanorama;
    ASSERT_EQ(Fisheye_SetOption(handle, &o), kFisheyeOk);

    // The record selects the cropped panorama and a scale together. The scale is refused and stays
    // at 100, while the mode remains cropped.
    o.Flags = FISHEYE_OPT_DEWARP_TYPE | FISHEYE_OPT_SCALE;
    o.Scale = 200;
    EXPECT_EQ(Fisheye_SetOption(handle, &o), kFisheyeErrorCroppedPanorama);
    EXPECT_EQ(renderer().view.scale(), 100);
    EXPECT_EQ(renderer().view.viewMode(), eFisheyeViewCroppedPanorama);

    // Leaving the cropped panorama in the same record lets the scale through.
    o.DewarpType = kFisheyeDewarpRegion;
    EXPECT_EQ(Fisheye_SetOption(handle, &o), kFisheyeOk);
    EXPECT_EQ(renderer().view.scale(), 200);
    EXPECT_EQ(o.Scale, 200u);
}

TEST_F(FisheyeLibTest, RendererFailureStopsTheCallAndLeavesTheHandleUsable) {
    makeReady();
    // The failure hits the first renderer call, which is the scale group. Roll belongs to a later
    // group, so it must still be 0 afterwards.
    renderer().failNextSetOption = kFisheyeErrorGLObject;
    _FisheyeOption o{};
    o.Flags = FISHEYE_OPT_SCALE | FISHEYE_OPT_ROLL;
    o.Scale = 300;
    o.Roll = 10;
    EXPECT_EQ(Fisheye_SetOption(handle, &o), kFisheyeErrorGLObject);
    EXPECT_EQ(o.Scale, 300u);  // nothing written back
    EXPECT_EQ(renderer().view.roll(), 0);
    // The same record is sent again unchanged. The injected failure applies to one call only, so
    // both groups now get through.
    EXPECT_EQ(Fisheye_SetOption(handle, &o), kFisheyeOk);
    EXPECT_EQ(renderer().view.scale(), 300);
    EXPECT_FLOAT_EQ(renderer().view.roll(), 10);
}

TEST_F(FisheyeLibTest, ModelNameSelectsTheLensProfileOfAnExactRow) {
    const FisheyeModelProfile& longest = FisheyeModelProfiles[kFisheyeModelProfileCount - 1];
    // Guards the choice of the last row: the longest name has 31 characters, and tooLong below
    // makes 32 of it.
    ASSERT_EQ(std::strlen(longest.Name), 31u);
    EXPECT_EQ(Fisheye_SetModelName(handle, longest.Name), kFisheyeOk);
    EXPECT_EQ(renderer().lastMask, kFisheyeChangeLensProfile);
    EXPECT_EQ(renderer().view.lensProfile(), static_cast<std::uint32_t>(longest.LensProfile));

    const int calls = renderer().setOptionCalls;
    const std::string tooLong = std::string(longest.Name) + "X";
    // The lookup wants the whole name: neither the first six characters of a row nor a row with
    // one letter added may match.
    const std::string prefix = std::string(FisheyeModelProfiles[0].Name).substr(0, 6);
    const std::string extended = std::string(FisheyeModelProfiles[0].Name) + "Z";
    for (const std::string& name : {tooLong, prefix, extended, std::string()}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Fisheye_SetModelName(handle, name.c_str()), kFisheyeErrorInvalidArgument);
    }
    EXPECT_EQ(Fisheye_SetModelName(handle, nullptr), kFisheyeErrorInvalidArgument);
    // Refused names are stopped before the renderer, so the call count has not moved.
    EXPECT_EQ(renderer().setOptionCalls, calls);
}

TEST(FisheyeModelProfiles, EveryProfileOccursAndEveryNameFits) {
    bool seen[8] = {};
    for (const FisheyeModelProfile& row : FisheyeModelProfiles) {
        // strnlen stops at the field's size, so a result equal to that size means the terminator
        // is missing.
        ASSERT_LT(strnlen(row.Name, sizeof(row.Name)), sizeof(row.Name));
        // The range is asserted, not merely expected, because the value indexes seen[] next.
        ASSERT_GE(row.LensProfile, 0);
        ASSERT_LT(row.LensProfile, 8);
        seen[row.LensProfile] = true;
    }
    for (bool s : seen) {
        EXPECT_TRUE(s);
    }
}

TEST_F(FisheyeLibTest, ResetViewGoesBackToThePictureWithItsTransition) {
    makeReady();
    _FisheyeOption o{};
    o.Flags = FISHEYE_OPT_DEWARP_TYPE;
    o.DewarpType = kFisheyeDewarpRegion;
    ASSERT_EQ(Fisheye_SetOption(handle, &o), kFisheyeOk);
    // The caller presents each step and calls again until the transition is done.
    int steps = 0;
    // Ceiling mount, picture to region and no rotation: the animator's own test gives the same 31
    // running steps. The bound of 200 ends the loop if the transition does not finish.
    while (Fisheye_OneFrame(handle) == kFisheyeTransitionInProgress) {
        ++steps;
        ASSERT_LT(steps, 200);
    }
    EXPECT_EQ(steps, 31);
    EXPECT_EQ(Fisheye_ResetView(handle), kFisheyeOk);
    EXPECT_EQ(renderer().lastMask, kFisheyeChangeViewMode);
    EXPECT_EQ(renderer().view.viewMode(), eFisheyeViewNone);
    // The way back is animated too, and it is active as soon as the reset returns, before another
    // frame is drawn.
    EXPECT_TRUE(renderer().view.transitionActive());
}

TEST_F(FisheyeLibTest, OutputKindIsPassedAsFramebufferOrTexture) {
    EXPECT_EQ(Fisheye_SetOutputFramebuffer(handle, 5, 3), kFisheyeOk);
    // 5 arrives as kind 1, so the argument is reduced to zero or non-zero. The last argument is 3
    // in both calls and does not decide.
    EXPECT_EQ(renderer().outputKind, 1u);
    EXPECT_EQ(Fisheye_SetOutputFramebuffer(handle, 0, 3), kFisheyeOk);
    EXPECT_EQ(renderer().outputKind, 0u);
}

// One thread changes the view while another draws frames: the handle's mutex serialises them.
TEST_F(FisheyeLibTest, OptionsAndFramesFromTwoThreads) {
    // This must come before the thread starts: a handle that is not ready would return an error
    // the drawer does not accept.
    makeReady();
    std::atomic<bool> stop{false};
    std::thread drawer([&] {
        while (!stop.load()) {
            const int r = Fisheye_OneFrame(handle);
            // Changing the mode on every pass starts transitions, so a frame may report one in
            // progress. A failed ASSERT here leaves only the lambda.
            ASSERT_TRUE(r == kFisheyeOk || r == kFisheyeTransitionInProgress) << r;
        }
    });
    for (int i = 0; i < 300; ++i) {
        _FisheyeOption o{};
        o.Flags = FISHEYE_OPT_PITCH | FISHEYE_OPT_ROLL | FISHEYE_OPT_DEWARP_TYPE;
        // Pitch runs from 0 to 89 and is limited to at most 45 at the default scale; roll reaches
        // 299 * 7 = 2093 and has to be wrapped.
        o.Pitch = static_cast<float>(i % 90);
        o.Roll = static_cast<float>(i * 7);
        o.DewarpType = i % 2 == 0 ? kFisheyeDewarpRegion : kFisheyeDewarpPanorama;
        ASSERT_EQ(Fisheye_SetOption(handle, &o), kFisheyeOk);
        ASSERT_LE(o.Pitch, 45.0f);
    }
    // The flag must be set before join(), or the drawer would loop on. Joining here also keeps the
    // handle alive until the last frame is done.
    stop = true;
    drawer.join();
}

TEST(FisheyeInfo, ReadsTheBigEndianRecordAndRefusesAShortOne) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool accepted;
    };
    // High byte first: 0x0280 = 640, 0x01E0 = 480, 0x01DF = 479. Eight bytes are the minimum, and
    // extra ones do not matter.
    const Case cases[] = {
        {"exact", {0x02, 0x80, 0x01, 0xE0, 0x01, 0xDF, 0xAA, 0x01}, true},
        {"longer element, the rest ignored", {0x02, 0x80, 0x01, 0xE0, 0x01, 0xDF, 0xAA, 0x01, 0x55, 0x66}, true},
        {"one byte short", {0x02, 0x80, 0x01, 0xE0, 0x01, 0xDF, 0xAA}, false},
        {"empty", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An exact-size heap copy, so a read past the end is caught.
        std::vector<std::uint8_t> exact(c.bytes);
        exact.shrink_to_fit();
        const std::optional<_tFisheyeInfo> info = FisheyeInfo_Read(exact);
        ASSERT_EQ(info.has_value(), c.accepted);
        if (info) {
            EXPECT_EQ(info->CenterX, 640);
            EXPECT_EQ(info->CenterY, 480);
            EXPECT_EQ(info->Radius, 479);
            EXPECT_EQ(info->Mount, kFisheyeInfoMountCeiling);
        }
    }
    // A record that was not read from bytes reports no mount.
    EXPECT_EQ(_tFisheyeInfo{}.Mount, kFisheyeInfoMountNone);
}

}  // namespace
