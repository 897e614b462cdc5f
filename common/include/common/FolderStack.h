// FolderStack.h - the folders of a depth-first walk by Windows paths, on the
// way down, each with its listing and the next of its entries to take: for
// the walks that must not take a call per level, since the machine's folders
// (a drive's, an NTFS volume's) may nest deeper than any stack reaches. One
// path is kept, the deepest folder's, so a deep tree costs no copy of its
// path per level.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/fs.h"

class FolderStack {
public:
    // Starts with the folder `top` (ending in a backslash) when it lists;
    // every folder's entries are those FindFirstFile gives for its path and
    // `pattern`. When it does not list, the walk is empty and FindFirstFile's
    // error stands.
    FolderStack(std::wstring top, std::wstring pattern);

    bool Empty() const { return m_levels.empty(); }
    // The deepest folder's path, with its final backslash.
    const std::wstring& Folder() const { return m_folder; }
    // The deepest folder's next entry, or null once all are taken. The entry
    // stays valid until the next Enter or Leave.
    const platform::fs::FindData* Next();
    // Lists the entry `name` of the deepest folder as the new deepest; false
    // (with FindFirstFile's error, and nothing changed) when it does not list.
    bool Enter(const std::wstring& name);
    // Drops the deepest folder; answers the entry its parent listed it as
    // (null for the top), valid until the next Enter or Leave.
    const platform::fs::FindData* Leave();

private:
    bool List();

    struct Level {
        std::vector<platform::fs::FindData> entries;
        std::size_t next = 0;
        std::size_t length = 0; // of the folder's path, with its backslash
    };
    std::wstring m_folder;
    std::wstring m_pattern;
    std::vector<Level> m_levels;
};
