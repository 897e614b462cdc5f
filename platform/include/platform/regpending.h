// regpending.h - the program's settings while a Wine server holds the
// prefix. The server owns the registry then and writes its own copy when it
// ends, so the registry layer refuses every change (registry.h). A setting
// changed meanwhile is not dropped: it waits here, in memory and in a small
// journal file in the prefix folder (so it outlives this process too),
// answers the reads made through Query, and is written to the registry at
// the first chance once no server holds the prefix (the next change, a read
// a moment later, Apply, the next start).
//
// Only values below one key of HKEY_CURRENT_USER wait: the program's own
// profile key, named by SetScope. Every other change goes to the registry
// as it comes, with the registry's answer. The journal lies where a
// Windows program could write it, so its lines for another key are never
// taken.
//
// One store per process (this library is shared by the program and its
// plug-ins, so every writer of a setting meets the same one), for the
// prefix platform::prefix::Root() names; a change of prefix starts it
// afresh. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace platform::reg::pending {

// The key of HKEY_CURRENT_USER ("Software\<company>\<title>") whose values
// may wait. Takes the journal of the prefix and writes what it holds when
// no Wine server runs.
void SetScope(const std::wstring& keyPath);

// Sets the value `name` of the key `keyPath` below `root` (type REG_NONE:
// removes it): written now, or, while a Wine server holds the prefix (or an
// older setting still waits), kept to be written once the server is gone.
// A value the registry already holds as given is not written again.
// ERROR_SUCCESS when written, kept or already so; otherwise the registry's
// answer (a key outside the scope, a damaged hive: nothing is kept), or,
// for a change that would wait, the cause that the journal cannot be
// written (ERROR_DISK_FULL, ERROR_WRITE_PROTECT ...): a change kept in
// memory only would be lost when the program ends before Wine, so it is not
// kept at all, reads answer as before, and Refusal() says why.
LONG Set(HKEY root, const std::wstring& keyPath, const std::wstring& name, DWORD type, const void* data,
         std::size_t size);
inline LONG Set(HKEY root, const std::wstring& keyPath, const std::wstring& name, DWORD type,
                const std::vector<std::uint8_t>& data)
{
    return Set(root, keyPath, name, type, data.data(), data.size());
}
inline LONG Remove(HKEY root, const std::wstring& keyPath, const std::wstring& name)
{
    return Set(root, keyPath, name, REG_NONE, nullptr, 0);
}

// The value as the program sees it: a waiting setting first, else the
// registry's. ERROR_FILE_NOT_FOUND for a key or value that is not there
// (or waits to be removed).
LONG Query(HKEY root, const std::wstring& keyPath, const std::wstring& name, DWORD* type,
           std::vector<std::uint8_t>* data);

// Why the last Set or Batch::End of the calling thread kept nothing, in
// words naming the file and the cause; empty after one that succeeded or
// was refused by the registry itself.
std::wstring Refusal();

// While one lives (on any thread), settings kept meanwhile reach the
// journal file once, when the outermost ends, rather than once each. When
// the journal cannot be written then, every setting kept since the
// outermost began is taken back (reads answer as before it began).
class Batch {
public:
    Batch();
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    // Ends this batch now (once): ERROR_SUCCESS, or for the outermost the
    // cause that the journal could not be written (as Set).
    LONG End();

private:
    bool ended_ = false;
};

// Writes the waiting settings when no Wine server holds the prefix; true
// when none is left waiting.
bool Apply();
// How many settings wait.
std::size_t Count();
// The journal of the prefix `prefix`.
std::filesystem::path JournalPath(const std::filesystem::path& prefix);

} // namespace platform::reg::pending
