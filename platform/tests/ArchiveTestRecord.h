// A small record class for the keyed-archive tests and the fuzz entry: one field of each kind a
// record writes (an object, inline integers, a flag, a real, an array, a nested record) and one
// that is written only when set, so a missing key can be read back.
#pragma once

#include "platform/KeyedArchiver.h"

#include <memory>
#include <optional>
#include <string>

namespace archivetest {

class TestRecord : public platform::Coding {
public:
    platform::Value name;
    std::int64_t count = 0;
    std::int32_t small = 0;
    bool flag = false;
    double ratio = 0;
    platform::Value items;
    std::shared_ptr<TestRecord> child;
    std::optional<std::string> note;

    std::string archiveClassName() const override { return "TestRecord"; }

    void encodeWithCoder(platform::KeyedArchiver& coder) const override {
        coder.encodeObject(name, "name");
        coder.encodeInt64(count, "count");
        coder.encodeInt32(small, "small");
        coder.encodeBool(flag, "flag");
        coder.encodeDouble(ratio, "ratio");
        coder.encodeObject(items, "items");
        coder.encodeObject(platform::Value(child), "child");
        if (note)
            coder.encodeObject(*note, "note");
    }

    // The child is read first, so the fields after it show that the record's own keys come
    // back once the child's decoder returns.
    static std::shared_ptr<platform::Object> decode(platform::KeyedUnarchiver& coder) {
        auto r = std::make_shared<TestRecord>();
        r->child = coder.decodeObject("child").object<TestRecord>();
        r->name = coder.decodeObject("name");
        r->count = coder.decodeInt64("count");
        r->small = coder.decodeInt32("small");
        r->flag = coder.decodeBool("flag");
        r->ratio = coder.decodeDouble("ratio");
        r->items = coder.decodeObject("items");
        r->note = coder.decodeObject("note").asString();
        return r;
    }

    static void registerClass() { platform::KeyedUnarchiver::registerClass("TestRecord", &TestRecord::decode); }
};

}  // namespace archivetest
