// maldb_bench.cpp - the definitions database at full size.
//
//   BuildFromScript  database.db rebuilt as the engine host does it: a new,
//                    empty keyed file and one definitions script (1,000,000
//                    MalFiles rows in statements of 1,000 rows, an index on
//                    MD5) run through IMalDBWrapper::ExecSql, checked
//                    statement by statement, in one transaction. A refused
//                    build is reported with the engine's error; the other
//                    two then work on a database built in two scripts (the
//                    tables first, then the rows).
//   Load             the database opened and every file definition read, as
//                    the file specialist reads its definitions when it is
//                    initialised (ISpecialistDBWrapper::Query over MalFiles).
//   Lookup           100,000 digests looked up by MD5, one query each, half
//                    of them known; reported as look-ups per second.
//
// Everything runs in a machine prefix of its own in a temporary folder,
// removed at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "IMalDBWrapper.h"
#include "ISwitchyard.h"
#include "MalDBWrapper.h"
#include "Md5Context.h"
#include "SQLiteWrapper.h"
#include "platform/text.h"

namespace {

constexpr int kDefinitions = 1000000;
constexpr int kRowsPerStatement = 1000;
constexpr int kLookups = 100000;

namespace stdfs = std::filesystem;

// A prefix with drive C: only, in a temporary folder.
struct BenchPrefix {
    stdfs::path base;
    BenchPrefix()
    {
        std::string pattern = (stdfs::temp_directory_path() / "tavlo-maldb-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        base = pattern;
        stdfs::create_directories(base / "prefix" / "drive_c" / "defs");
        stdfs::create_directories(base / "prefix" / "dosdevices");
        stdfs::create_symlink("../drive_c", base / "prefix" / "dosdevices" / "c:");
        ::setenv("WINEPREFIX", (base / "prefix").c_str(), 1);
    }
    ~BenchPrefix()
    {
        std::error_code ec;
        stdfs::remove_all(base, ec);
    }
};

BenchPrefix& Prefix()
{
    static BenchPrefix prefix;
    return prefix;
}

const std::wstring kDatabase = L"C:\\defs\\database.db";

// The SQL service is all the definitions database asks its host for.
class BenchHost : public ISwitchyard {
public:
    void GetInterface(const GUID& id, CExtUnknown** out) override
    {
        *out = nullptr;
        if (id == IID_ISQLiteWrapper)
            *out = new CSQLiteWrapper();
    }
};

BenchHost g_host;

std::string DigestText(int n)
{
    const std::string text = "definition " + std::to_string(n);
    CMd5Context md5;
    md5.Update(text.data(), text.size());
    std::uint8_t digest[16];
    md5.Final(digest);
    static const char kHex[] = "0123456789ABCDEF";
    std::string hex;
    for (std::uint8_t b : digest) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return hex;
}

std::string SchemaScript()
{
    return "CREATE TABLE DBInfo(version INTEGER, lastUpdate TEXT);\n"
           "INSERT INTO DBInfo VALUES(1,'1/1/2010 00:00:00');\n"
           "CREATE TABLE MalFiles(MalFileId INTEGER PRIMARY KEY, Path TEXT, MD5 TEXT, FileSize INTEGER, Name "
           "TEXT,"
           " Adler INTEGER, First4Bytes INTEGER, MalSpecJoinId INTEGER, MalDataID INTEGER);\n";
}

std::string RowsScript()
{
    std::string script;
    script.reserve(std::size_t(kDefinitions) * 120);
    for (int n = 0; n < kDefinitions; ++n) {
        script += n % kRowsPerStatement == 0 ? "INSERT INTO MalFiles VALUES\n(" : ",\n(";
        const std::string id = std::to_string(n + 1);
        script += id + ",'%windir%\\m" + id + ".exe','" + DigestText(n) + "'," +
                  std::to_string(4096 + n % 100000) + ",'m" + id + ".exe'," +
                  std::to_string(std::int64_t(n) * 7919 % 2147483647) + ",1297780736," +
                  std::to_string(n % 5000) + "," + id + ")";
        if (n % kRowsPerStatement == kRowsPerStatement - 1)
            script += ";\n";
    }
    script += "CREATE INDEX idxMalFilesMD5 ON MalFiles(MD5);\n";
    return script;
}

bool g_built = false;

// Runs the scripts on a new, empty database.db; the engine's error text when
// one is refused, else empty.
std::wstring BuildDatabase(const std::vector<const std::string*>& scripts, double* seconds)
{
    Prefix();
    std::error_code ec;
    const stdfs::path file = Prefix().base / "prefix" / "drive_c" / "defs" / "database.db";
    stdfs::remove(file, ec);
    stdfs::remove(file.string() + "-journal", ec);
    auto* db = new CMalDBWrapper(&g_host);
    // A million definitions in one script is twice what one look-up reply
    // can carry: the bench times the build, not the limits on a reply.
    db->SetScriptLimits({std::uint64_t(1) << 40, std::chrono::minutes(10), std::uint64_t(1) << 40});
    std::wstring error;
    const auto start = std::chrono::steady_clock::now();
    if (!db->Open(kDatabase))
        error = L"open: " + db->GetLastError();
    for (const std::string* script : scripts)
        if (error.empty() && !db->ExecSql(script->c_str()))
            error = db->GetLastError();
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    db->Release();
    g_built = error.empty();
    return error;
}

void Build(benchmark::State* state)
{
    const std::string script = SchemaScript() + RowsScript();
    double seconds = 0;
    const std::wstring error = BuildDatabase({&script}, &seconds);
    if (!error.empty()) {
        if (state)
            state->SkipWithError(
                ("the definitions script was refused: " + platform::text::ToUtf8(error)).c_str());
        return;
    }
    if (state) {
        state->SetIterationTime(seconds);
        state->counters["script_MB"] = double(script.size()) / 1e6;
        state->counters["rows"] = kDefinitions;
    }
}

void EnsureBuilt()
{
    if (g_built)
        return;
    const std::string schema = SchemaScript(), rows = RowsScript();
    double seconds = 0;
    const std::wstring error = BuildDatabase({&schema, &rows}, &seconds);
    if (!error.empty())
        std::fprintf(stderr, "building the database failed: %s\n", platform::text::ToUtf8(error).c_str());
    else
        std::fprintf(stderr, "database built in two scripts in %.2f s\n", seconds);
}

void BuildFromScript(benchmark::State& state)
{
    for (auto _ : state)
        Build(&state);
}

struct FileDefinition {
    std::int64_t size;
    LONG first4, adler, join, id;
    std::wstring name;
};

void Load(benchmark::State& state)
{
    EnsureBuilt();
    std::size_t rows = 0;
    for (auto _ : state) {
        auto* db = new CMalDBWrapper(&g_host);
        if (!db->Open(kDatabase)) {
            state.SkipWithError("open failed");
            db->Release();
            return;
        }
        std::vector<FileDefinition> definitions;
        definitions.reserve(kDefinitions);
        ISpecialistDataList* list = nullptr;
        db->GetSpecialistDBWrapper()->Query(
            L"SELECT FileSize, First4Bytes, Adler, MalSpecJoinId, MalFileId, Name FROM MalFiles", &list);
        if (list) {
            do {
                definitions.push_back({list->GetInt64(0), list->GetInt(1), list->GetInt(2), list->GetInt(3),
                                       list->GetInt(4), list->GetText(5)});
            } while (list->Next());
            db->GetSpecialistDBWrapper()->FreeList(list);
        }
        rows = definitions.size();
        db->Release();
    }
    state.counters["rows"] = double(rows);
    if (rows != std::size_t(kDefinitions))
        state.SkipWithError("not every definition was read");
}

void Lookup(benchmark::State& state)
{
    EnsureBuilt();
    auto* db = new CMalDBWrapper(&g_host);
    if (!db->Open(kDatabase)) {
        state.SkipWithError("open failed");
        db->Release();
        return;
    }
    // Every other digest is one of the definitions; the rest are unknown.
    std::vector<std::wstring> queries;
    queries.reserve(kLookups);
    for (int i = 0; i < kLookups; ++i) {
        const std::string digest = i % 2 == 0 ? DigestText(i * 9) : DigestText(kDefinitions + i);
        queries.push_back(L"SELECT MalFileId, MalSpecJoinId FROM MalFiles WHERE MD5='" +
                          platform::text::FromUtf8(digest) + L"'");
    }
    ISpecialistDBWrapper* view = db->GetSpecialistDBWrapper();
    int found = 0;
    for (auto _ : state) {
        found = 0;
        for (const std::wstring& query : queries) {
            ISpecialistDataList* list = nullptr;
            view->Query(query, &list);
            if (list) {
                ++found;
                view->FreeList(list);
            }
        }
    }
    db->Release();
    state.counters["found"] = found;
    state.counters["lookups_per_s"] =
        benchmark::Counter(double(kLookups), benchmark::Counter::kIsIterationInvariantRate);
    if (found != kLookups / 2)
        state.SkipWithError("wrong number of known digests");
}

BENCHMARK(BuildFromScript)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(Load)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(Lookup)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
