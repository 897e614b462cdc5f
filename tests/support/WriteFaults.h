// WriteFaults.h - makes one step of a durable file write fail, for tests of
// what a writer leaves behind. A program that uses it adds
// tests/support/WriteFaults.cpp to its sources: that file puts its own
// openat, write, pwrite, fsync, fdatasync, rename and renameat in front of
// the C library's for the whole program (the shared libraries included), so
// no product code carries a test hook. Only the calls of the thread that
// armed a fault count.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

enum class WriteStep {
    Create,   // openat with O_CREAT: the new file
    Write,    // write
    Sync,     // fsync
    Rename,   // renameat: the new file taking the name
    WriteAt,  // pwrite: a write in place (a volume's clusters)
    SyncData, // fdatasync
};

// After n more calls of `step` on this thread succeed, the next one fails
// with EIO (ENOSPC for a write) and the fault disarms itself.
void FailWriteStep(WriteStep step, long n);
// Disarms; true when the armed fault happened.
bool DisarmWriteFault();

// Until called again with an empty name, every file made (openat with
// O_CREAT) whose name starts with `name`, the file itself or the temporary
// file of a write of it, fails with ENOSPC, on every thread: a
// disk that is full when that file is written.
void FailCreatesNamed(const std::string& name);

// For a process that is to die part way (a forked child): ends it with
// SIGKILL at the rename (rename or renameat, any thread) that gives the file
// `target` its name, just before the rename or just after it went through.
void KillAtRename(const std::filesystem::path& target, bool after);

inline const char* Name(WriteStep step)
{
    switch (step) {
    case WriteStep::Create:
        return "create";
    case WriteStep::Write:
        return "write";
    case WriteStep::Sync:
        return "sync";
    case WriteStep::Rename:
        return "rename";
    case WriteStep::WriteAt:
        return "write in place";
    case WriteStep::SyncData:
        return "data sync";
    }
    return "?";
}

} // namespace testsupport
