// FolderStack.cpp - see FolderStack.h.
#include "common/FolderStack.h"

#include <utility>

namespace fs = platform::fs;

FolderStack::FolderStack(std::wstring top, std::wstring pattern)
    : m_folder(std::move(top)), m_pattern(std::move(pattern))
{
    List();
}

bool FolderStack::List()
{
    fs::FindData data;
    const fs::ScopedFind find(fs::FindFirstFile(m_folder + m_pattern, &data));
    if (!find.IsValid())
        return false;
    Level level;
    // Records the folder's length at this level so that Leave can cut m_folder back to it when
    // returning here.
    level.length = m_folder.size();
    do
        level.entries.push_back(std::move(data));
    while (fs::FindNextFile(find.Get(), &data));
    m_levels.push_back(std::move(level));
    return true;
}

const fs::FindData* FolderStack::Next()
{
    Level& level = m_levels.back();
    // next ends up one past the entry just handed out, which is why Leave finds the entered folder
    // at next - 1.
    return level.next < level.entries.size() ? &level.entries[level.next++] : nullptr;
}

bool FolderStack::Enter(const std::wstring& name)
{
    const std::size_t length = m_folder.size();
    m_folder += name;
    m_folder += L'\\';
    if (List())
        return true;
    // An empty or unreadable subfolder pushes no level, so the text is cut back and the caller
    // keeps walking the current level.
    m_folder.resize(length);
    return false;
}

const fs::FindData* FolderStack::Leave()
{
    m_levels.pop_back();
    if (m_levels.empty())
        return nullptr;
    const Level& parent = m_levels.back();
    m_folder.resize(parent.length);
    // Hands back the parent's entry that Enter went into, since Next had already moved past it.
    return &parent.entries[parent.next - 1];
}
