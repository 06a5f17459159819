// Keyed archives the size of the per-user files: N connection-like records, each archived on its
// own and kept as data under its device ID in one dictionary, as the file store lays them out.
// Writing and reading the whole file, per record; the growth from 100 to 10000 records shows
// whether a cost rises faster than the file.
#include <benchmark/benchmark.h>

#include "platform/KeyedArchiver.h"

#include <memory>
#include <string>

namespace {

using namespace platform;

// One stored record. decode() must ask for the same keys encodeWithCoder() writes; "UseHTTPS" is
// written but not read back, so it only adds to the archive.
class Connection : public Coding {
public:
    std::string ip = "192.168.1.20";
    std::int64_t port = 80;
    std::string username = "admin";
    std::string password = "secret";
    Array parents{Value("S_1"), Value("S_2")};

    // Must equal the name BM_ReadFile registers, which ties the archived class to decode().
    std::string archiveClassName() const override { return "BenchConnection"; }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        coder.encodeObject(Value(ip), "IP");
        coder.encodeInt64(port, "Port");
        coder.encodeBool(false, "UseHTTPS");
        coder.encodeObject(Value(username), "Username");
        coder.encodeObject(Value(password), "Password");
        coder.encodeObject(Value(parents), "ParentSubstationIDs");
    }
    static std::shared_ptr<Object> decode(KeyedUnarchiver& coder) {
        auto c = std::make_shared<Connection>();
        c->ip = coder.decodeObject("IP").asString().value_or("");
        c->port = coder.decodeInt64("Port");
        c->username = coder.decodeObject("Username").asString().value_or("");
        c->password = coder.decodeObject("Password").asString().value_or("");
        const Value parents = coder.decodeObject("ParentSubstationIDs");
        // When the value is not an array, the default parents of the new object stay in place.
        if (const Array* a = parents.array())
            c->parents = *a;
        return c;
    }
};

Dictionary items(std::int64_t count) {
    Dictionary d;
    for (std::int64_t i = 0; i < count; ++i) {
        auto c = std::make_shared<Connection>();
        // Gives each record its own port: 100 records run from 8000 to 8099.
        c->port = 8000 + i;
        d.set("device-" + std::to_string(i), Value(KeyedArchiver::archivedDataWithRootObject(Value(c))));
    }
    return d;
}

// Wraps the records in two more levels: "Key" holds a dictionary whose single entry holds the
// device IDs. Encoding is finished before the bytes are taken.
Bytes file(const Dictionary& inner) {
    KeyedArchiver archiver;
    archiver.encodeObject(Value(Dictionary{{"user+ConnectionInfoCollection", Value(inner)}}), "Key");
    archiver.finishEncoding();
    return archiver.encodedData();
}

void BM_WriteFile(benchmark::State& state) {
    // The records are archived here, ahead of the timed loop, so the loop measures only the
    // archiving of the outer file around ready-made data.
    const Dictionary inner = items(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(file(inner));
    // Makes the rate per record: 50 iterations over 1000 records count as 50000 items.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteFile)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_ReadFile(benchmark::State& state) {
    KeyedUnarchiver::registerClass("BenchConnection", &Connection::decode);
    const Bytes data = file(items(state.range(0)));
    for (auto _ : state) {
        // A new unarchiver each pass keeps the opening of the file within the measured time.
        KeyedUnarchiver coder(data);
        const Value root = coder.decodeObject("Key");
        // The result is dereferenced unchecked, so both keys must match those in file().
        const Dictionary* inner = root.dictionary()->at("user+ConnectionInfoCollection").dictionary();
        // Each entry is an archive of its own and needs a second unarchiving.
        for (const auto& [key, item] : *inner)
            benchmark::DoNotOptimize(KeyedUnarchiver::unarchiveObjectWithData(*item.bytes()));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["file_bytes"] = static_cast<double>(data.size());
}
BENCHMARK(BM_ReadFile)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
