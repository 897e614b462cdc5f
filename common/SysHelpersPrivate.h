// SysHelpersPrivate.h - pieces shared by the SysHelpers sources only.
#pragma once

#include <string>
#include <utility>

#include "SysHelpers.h"
#include "common/FolderStack.h"
#include "platform/fs.h"
#include "platform/lasterror.h"
#include "platform/sync.h"

namespace syshelpers {

inline bool IsDotOrDotDot(const std::wstring& name)
{
    return name == L"." || name == L"..";
}

using platform::fs::ScopedFile;
using platform::fs::ScopedFind;

// The path with exactly the backslash it needs to take a name after it.
inline std::wstring WithBackslash(std::wstring_view folder)
{
    std::wstring base(folder);
    if (base.empty() || base.back() != L'\\')
        base += L'\\';
    return base;
}

enum class WalkEnd {
    Done,       // every entry seen
    Empty,      // nothing listed: a drive root with nothing in it
    Unlistable, // the folder cannot be listed
    Stopped,    // cancelled, or the visitor answered Stop
};

// What the visitor of WalkTree answers for an entry.
enum class TreeStep {
    Next,  // on to the folder's next entry
    Enter, // (a folder) walk it now, before the rest of this folder
    Stop,  // end the walk of this folder
};

// Walks the folder `top` (ending in a backslash) and each folder below it
// that `visit` enters, in the order a walk that calls itself for each
// subfolder takes: every folder's entries in listing order, a subfolder's
// walk where it is listed. "." and ".." and reparse points are never handed
// on; the cancel event is checked (and messages pumped when asked) before
// each entry.
//   visit(data, folder) -> TreeStep, with the entry's folder (ending in a
//     backslash);
//   leave(path, end) -> bool, once the walk of an entered folder (its path,
//     without a final backslash) ended as `end`: false stops its parent too.
// Answers how the walk of `top` ended. The folders on the way down are kept
// on a list of the walk's own (FolderStack), not on the stack.
template <typename Visit, typename Leave>
WalkEnd WalkTree(std::wstring top, const platform::Event* cancelEvent, bool pumpMessages, Visit visit,
                 Leave leave)
{
    const auto unlisted = [] {
        return platform::GetLastError() == ERROR_FILE_NOT_FOUND ? WalkEnd::Empty : WalkEnd::Unlistable;
    };
    FolderStack walk(std::move(top), L"*");
    if (walk.Empty())
        return unlisted();
    for (;;) {
        WalkEnd ended = WalkEnd::Done;
        if (const platform::fs::FindData* data = walk.Next()) {
            if (cancelEvent && cancelEvent->IsSet()) {
                ended = WalkEnd::Stopped;
            } else {
                if (pumpMessages)
                    PumpMessages();
                if (IsDotOrDotDot(data->cFileName) || (data->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                    continue;
                const TreeStep step = visit(*data, walk.Folder());
                if (step == TreeStep::Next || (step == TreeStep::Enter && walk.Enter(data->cFileName)))
                    continue;
                if (step == TreeStep::Stop || !leave(walk.Folder() + data->cFileName, unlisted()))
                    ended = WalkEnd::Stopped;
                else
                    continue;
            }
        }
        // The deepest folder's walk is over: its parent goes on, or stops too.
        for (;;) {
            const std::wstring path = walk.Folder().substr(0, walk.Folder().size() - 1);
            if (!walk.Leave())
                return ended;
            if (leave(path, ended))
                break;
            ended = WalkEnd::Stopped;
        }
    }
}

} // namespace syshelpers
