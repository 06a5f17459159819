/*
 * Validates calls on a handle and forwards them to the renderer through its function table.
 * Settings travel from the option record into the handle's staged change set, mask bits name what
 * changed, and what the renderer leaves in the set is copied back to the caller's record. Staged
 * values outlive a call, so later calls build on them, while the mask is rebuilt. A handle must
 * come from Fisheye_InitialWith, and Fisheye_Release must follow its last use on any thread.
 */
#include "FisheyeLib.h"

#include <cstring>
#include <new>

// The upper 16 bits play no part: 0x30303033 passes, since its low byte is 0x33 and 0x3033 is not
// above 0x30FF, while 0x30303133 fails on 0x3133.
bool FisheyeVersionAccepted(std::uint32_t version) {
    return (version & 0xFFu) == 0x33u && (version & 0xFFFFu) <= 0x30FFu;
}

bool operator==(const _FisheyeRect& a, const _FisheyeRect& b) {
    return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

namespace {

// Locks the handle's mutex, when the handle has one; the guard returned with it unlocks.
OSMutex lockHandle(const _FisheyeHandle* handle) {
    if (handle->Mutex != nullptr) {
        OSMutex_Lock(handle->Mutex);
    }
    return handle->Mutex;
}

bool formatValid(std::int32_t format) { return format == kFisheyeFormatMemory || format == kFisheyeFormatGL; }

// Copies the flagged parts of one picture (size and format; buffer) into the staged picture.
int stagePicture(bool picture, bool buffer, const _FisheyeVPicture& from, _FisheyeVPicture& to,
                 std::uint32_t pictureChange, std::uint32_t bufferChange, std::uint32_t& mask) {
    // Size and buffer have separate flags, so a caller can change the buffer without stating the
    // size again. A null buffer is found only after the size part has been staged and its bit
    // raised.
    if (picture) {
        if (!formatValid(from.Format)) {
            return kFisheyeErrorOptionRecord;
        }
        to.Width = from.Width;
        to.Height = from.Height;
        to.Stride = from.Stride;
        to.Format = from.Format;
        mask |= pictureChange;
    }
    if (buffer) {
        if (from.Buffer == nullptr) {
            return kFisheyeErrorOptionRecord;
        }
        to.Buffer = from.Buffer;
        mask |= bufferChange;
    }
    return kFisheyeOk;
}

// Hands the staged change to the renderer and clears the mask after a successful call.
int applyStaged(_FisheyeHandle* handle) {
    if (handle->Ops.SetOption == nullptr) {
        return kFisheyeErrorNullHandle;
    }
    // The renderer gets the address of the staged set, not a copy, so values it writes there are
    // what Fisheye_SetOption reads back. After a failure the mask keeps its bits; the callers
    // assign a new mask before they stage again.
    const int result = handle->Ops.SetOption(handle->GLContext, &handle->Staged);
    if (result == kFisheyeOk) {
        handle->Staged.Mask = 0;
    }
    return result;
}

}  // namespace

int Fisheye_InitialWith(FisheyeHandle* out, std::uint32_t version, const FisheyeOps* ops) {
    if (out == nullptr) {
        return kFisheyeErrorInvalidArgument;
    }
    *out = nullptr;
    // Only these two slots are required here. SetOption, OneFrame, SetInputTexture and
    // SetOutputTarget are tested for null when they are called, so a partial table still gives a
    // handle.
    if (ops == nullptr || ops->Initial == nullptr || ops->Release == nullptr) {
        return kFisheyeErrorInvalidArgument;
    }
    auto* handle = new (std::nothrow) _FisheyeHandle();
    if (handle == nullptr) {
        return kFisheyeErrorOutOfMemory;
    }
    // Without a mutex the handle still works; its calls then skip locking.
    if (OSMutex_Create(&handle->Mutex) != kOSResultOk) {
        handle->Mutex = nullptr;
    }
    int result = kFisheyeOk;
    {
        OSMutexGuard_Release lock(lockHandle(handle));
        // The table is copied by value, so the caller's FisheyeOps need not outlive this call.
        handle->Ops = *ops;
        handle->Version = version;
        result = handle->Ops.Initial(&handle->GLContext, version);
        // An Initial that fails may already have stored a state; it is released here, because the
        // handle that holds it is deleted below.
        if (result != kFisheyeOk && handle->GLContext != nullptr) {
            handle->Ops.Release(&handle->GLContext);
        }
    }
    if (result != kFisheyeOk) {
        // The guard's scope has ended by now: destroying the mutex inside it would make the guard
        // unlock a mutex that no longer exists.
        if (handle->Mutex != nullptr) {
            OSMutex_Destroy(&handle->Mutex);
        }
        delete handle;
        return result;
    }
    *out = handle;
    return kFisheyeOk;
}

int Fisheye_Release(FisheyeHandle* handle) {
    if (handle == nullptr) {
        return kFisheyeErrorInvalidArgument;
    }
    if (*handle == nullptr) {
        return kFisheyeErrorNullHandle;
    }
    _FisheyeHandle* h = *handle;
    {
        // The lock lets a call already running on another thread finish first. It does not cover
        // calls that come later, so callers must have stopped using the handle.
        OSMutexGuard_Release lock(lockHandle(h));
        if (h->GLContext != nullptr && h->Ops.Release != nullptr) {
            h->Ops.Release(&h->GLContext);
        }
    }
    if (h->Mutex != nullptr) {
        OSMutex_Destroy(&h->Mutex);
    }
    delete h;
    *handle = nullptr;
    return kFisheyeOk;
}

int Fisheye_SetOption(FisheyeHandle handle, _FisheyeOption* option) {
    if (handle == nullptr) {
        return kFisheyeErrorNullHandle;
    }
    if (option == nullptr) {
        return kFisheyeErrorInvalidArgument;
    }
    OSMutexGuard_Release lock(lockHandle(handle));
    FisheyeChangeSet& staged = handle->Staged;
    const std::uint32_t flags = option->Flags;
    // Clears bits that a failed call left behind; otherwise their settings would be applied along
    // with this call's.
    staged.Mask = 0;

    // The geometry group: copied into the handle, then applied together. A check that fails
    // returns at once; what was copied before it stays staged, unapplied.
    if (const int result =
            stagePicture(flags & FISHEYE_OPT_IN_PICTURE, flags & FISHEYE_OPT_IN_BUFFER, option->InVPicture,
                         staged.InVPicture, kFisheyeChangeInPicture, kFisheyeChangeInBuffer, staged.Mask);
        result != kFisheyeOk) {
        return result;
    }
    if (const int result =
            stagePicture(flags & FISHEYE_OPT_OUT_PICTURE, flags & FISHEYE_OPT_OUT_BUFFER, option->OutVPicture,
                         staged.OutVPicture, kFisheyeChangeOutPicture, kFisheyeChangeOutBuffer, staged.Mask);
        result != kFisheyeOk) {
        return result;
    }
    if (flags & FISHEYE_OPT_OUT_ROI) {
        staged.OutRoi = option->OutRoi;
        staged.Mask |= kFisheyeChangeOutRegion;
    }
    if (flags & FISHEYE_OPT_FOV_CENTER) {
        staged.FOVCenter = option->FOVCenter;
        staged.Mask |= kFisheyeChangeCenter;
    }
    if (flags & FISHEYE_OPT_FOV_RADIUS) {
        staged.FOVRadius = option->FOVRadius;
        staged.Mask |= kFisheyeChangeRadius;
    }
    if (flags & FISHEYE_OPT_MOUNT_TYPE) {
        if (option->MountType < eFisheyeMountWall || option->MountType > eFisheyeMountFloor) {
            return kFisheyeErrorInvalidArgument;
        }
        staged.MountType = option->MountType;
        staged.Mask |= kFisheyeChangeMountType;
    }
    if (flags & FISHEYE_OPT_DEWARP_TYPE) {
        if (option->DewarpType < kFisheyeDewarpRegion || option->DewarpType > kFisheyeDewarpCroppedPanorama) {
            return kFisheyeErrorInvalidArgument;
        }
        // DewarpType 0 to 3 becomes view mode 1 to 4. Mode 0 cannot be chosen here;
        // Fisheye_ResetView sets it.
        staged.ViewMode = static_cast<std::uint32_t>(option->DewarpType) + 1;
        staged.Mask |= kFisheyeChangeViewMode;
    }
    if (staged.Mask != 0) {
        const int result = applyStaged(handle);
        if (result != kFisheyeOk) {
            return result;
        }
    }

    constexpr std::uint32_t kViewFlags =
        FISHEYE_OPT_YAW | FISHEYE_OPT_PITCH | FISHEYE_OPT_ROLL | FISHEYE_OPT_SCALE | FISHEYE_OPT_SCROLL;
    // The staged mode may come from an earlier call, so the refusal does not depend on
    // FISHEYE_OPT_DEWARP_TYPE being set now. The geometry group has been applied by this point:
    // DewarpType 3 together with FISHEYE_OPT_YAW switches to mode 4 and then returns the error.
    if ((flags & kViewFlags) != 0 && staged.ViewMode == eFisheyeViewCroppedPanorama) {
        return kFisheyeErrorCroppedPanorama;
    }
    // Applies one flagged field and writes the value in force back.
    const auto applyField = [&](std::uint32_t flag, std::uint32_t change, auto field, auto stagedField) {
        if (!(flags & flag)) {
            return kFisheyeOk;
        }
        staged.*stagedField = option->*field;
        // Assigned, not or-ed, so the renderer is told of this one field. On failure the option
        // record keeps the value asked for.
        staged.Mask = change;
        const int result = applyStaged(handle);
        if (result == kFisheyeOk) {
            option->*field = staged.*stagedField;
        }
        return result;
    };
    // Scale goes before the angles because FisheyePitchLimit and FisheyeYawLimit depend on the
    // zoom; angles limited earlier would be measured against the old one.
    if (const int result =
            applyField(FISHEYE_OPT_SCALE, kFisheyeChangeScale, &_FisheyeOption::Scale, &FisheyeChangeSet::Scale);
        result != kFisheyeOk) {
        return result;
    }
    // Yaw and pitch share one call because the yaw limit is a function of the pitch; sent apart,
    // one would meet the other's old value.
    if (flags & (FISHEYE_OPT_YAW | FISHEYE_OPT_PITCH)) {
        staged.Mask = 0;
        if (flags & FISHEYE_OPT_YAW) {
            staged.Yaw = option->Yaw;
            staged.Mask |= kFisheyeChangeYaw;
        }
        if (flags & FISHEYE_OPT_PITCH) {
            staged.Pitch = option->Pitch;
            staged.Mask |= kFisheyeChangePitch;
        }
        const int result = applyStaged(handle);
        if (result != kFisheyeOk) {
            return result;
        }
        if (flags & FISHEYE_OPT_YAW) {
            option->Yaw = staged.Yaw;
        }
        if (flags & FISHEYE_OPT_PITCH) {
            option->Pitch = staged.Pitch;
        }
    }
    if (const int result =
            applyField(FISHEYE_OPT_ROLL, kFisheyeChangeRoll, &_FisheyeOption::Roll, &FisheyeChangeSet::Roll);
        result != kFisheyeOk) {
        return result;
    }
    return applyField(FISHEYE_OPT_SCROLL, kFisheyeChangeScroll, &_FisheyeOption::Scroll, &FisheyeChangeSet::Scroll);
}

int Fisheye_OneFrame(FisheyeHandle handle) {
    if (handle == nullptr) {
        return kFisheyeErrorNullHandle;
    }
    // Held for the whole draw, so an option change from another thread waits for the frame. The
    // renderer's result comes back unchanged, kFisheyeTransitionInProgress included.
    OSMutexGuard_Release lock(lockHandle(handle));
    if (handle->Ops.OneFrame == nullptr) {
        return kFisheyeErrorNullHandle;
    }
    return handle->Ops.OneFrame(handle->GLContext);
}

int Fisheye_SetModelName(FisheyeHandle handle, const char* name) {
    if (handle == nullptr) {
        return kFisheyeErrorNullHandle;
    }
    if (name == nullptr) {
        return kFisheyeErrorInvalidArgument;
    }
    // Refused before the table is searched when it cannot fit a row (31 characters at most).
    const std::size_t length = strnlen(name, sizeof(FisheyeModelProfile::Name));
    if (length >= sizeof(FisheyeModelProfile::Name)) {
        return kFisheyeErrorInvalidArgument;
    }
    OSMutexGuard_Release lock(lockHandle(handle));
    for (const FisheyeModelProfile& row : FisheyeModelProfiles) {
        // Equal lengths are required first, so QNTR-FE100 does not match a row that merely begins
        // with it, such as QNTR-FE100-IR. Case counts.
        if (std::strlen(row.Name) == length && std::memcmp(row.Name, name, length) == 0) {
            handle->Staged.LensProfile = static_cast<std::uint32_t>(row.LensProfile);
            handle->Staged.Mask = kFisheyeChangeLensProfile;
            return applyStaged(handle);
        }
    }
    // An unknown name leaves the staged profile and mask as they were.
    return kFisheyeErrorInvalidArgument;
}

int Fisheye_ResetView(FisheyeHandle handle) {
    if (handle == nullptr) {
        return kFisheyeErrorNullHandle;
    }
    OSMutexGuard_Release lock(lockHandle(handle));
    handle->Staged.ViewMode = eFisheyeViewNone;
    handle->Staged.Mask = kFisheyeChangeViewMode;
    return applyStaged(handle);
}

int Fisheye_SetInputTexture(FisheyeHandle handle, std::uint32_t texture) {
    if (handle == nullptr) {
        return kFisheyeErrorNullHandle;
    }
    OSMutexGuard_Release lock(lockHandle(handle));
    if (handle->Ops.SetInputTexture == nullptr) {
        return kFisheyeErrorNullHandle;
    }
    return handle->Ops.SetInputTexture(handle->GLContext, texture);
}

int Fisheye_SetOutputFramebuffer(FisheyeHandle handle, std::uint32_t kind, std::uint32_t name) {
    if (handle == nullptr) {
        return kFisheyeErrorNullHandle;
    }
    OSMutexGuard_Release lock(lockHandle(handle));
    if (handle->Ops.SetOutputTarget == nullptr) {
        return kFisheyeErrorNullHandle;
    }
    // The renderer's slot is defined for kinds 0 and 1, so a kind of 7 is passed as 1.
    return handle->Ops.SetOutputTarget(handle->GLContext, kind != 0 ? 1u : 0u, name);
}

// The fisheye camera models and the lens profile of each. The names are this system's own model
// designations; every profile 0 to 7 occurs.
const FisheyeModelProfile FisheyeModelProfiles[kFisheyeModelProfileCount] = {
    {"QNTR-FE100", 0},     {"QNTR-FE100-IR", 0},
    {"QNTR-FE110", 1},     {"QNTR-FE110-IR", 1},
    {"QNTR-FE200", 2},     {"QNTR-FE200-IR", 2},
    {"QNTR-FE210", 3},     {"QNTR-FE210-IR", 3},
    {"QNTR-FE300", 4},     {"QNTR-FE300-IR", 4},
    {"QNTR-FE310", 5},     {"QNTR-FE310-IR", 5},
    {"QNTR-FE500", 6},     {"QNTR-FE500-IR", 6},
    {"QNTR-FE510", 7},     {"QNTR-FE510-IR", 7},
    {"QNTR-FE100-OUT", 0}, {"QNTR-FE200-OUT", 2},
    {"QNTR-FE300-OUT", 4}, {"QNTR-FE500-OUT", 6},
    {"QNTR-FE110-PVA", 1}, {"QNTR-FE210-PVA", 3},
    {"QNTR-FE310-PVA", 5}, {"QNTR-FE510-OUTDOOR-VANDAL-PROOF", 7}  // the longest name a row holds: 31 characters
};

std::optional<_tFisheyeInfo> FisheyeInfo_Read(std::span<const std::uint8_t> element) {
    if (element.size() < kFisheyeInfoSize) {
        return std::nullopt;
    }
    // The bytes widen to int before the shift, so the high byte is not lost: 0x04 and 0x38 give
    // 0x0438, which is 1080.
    const auto be16 = [&](std::size_t at) { return static_cast<std::uint16_t>((element[at] << 8) | element[at + 1]); };
    _tFisheyeInfo info;
    info.CenterX = be16(0);
    info.CenterY = be16(2);
    info.Radius = be16(4);
    info.Spare = element[6];
    info.Mount = element[7];
    return info;
}
