// PathCompressionTree.cpp - adding, rebuilding and tail-matching paths over
// parent links.
#include "PathCompressionTree.h"

#include <algorithm>
#include <climits>
#include <new>

CPathCompressionTree::~CPathCompressionTree()
{
    Clear();
}

HPATHNODE CPathCompressionTree::AddPath(std::wstring& path)
{
    // The nodes made so far stay stored and linked; the path is not.
    return NoThrow<HPATHNODE>(nullptr, [&]() -> HPATHNODE {
        const std::size_t need = path.size() + 2;
        m_longest = std::max(m_longest, need > INT_MAX ? INT_MAX : int(need));

        PathTreeNode* first = nullptr;
        PathTreeNode* previous = nullptr;
        for (;;) {
            auto it = m_paths.find(path);
            if (it != m_paths.end()) {
                if (!previous)
                    return it->second.get(); // stored before: nothing changes
                previous->parent = it->second.get();
                break;
            }
            const std::size_t slash = path.rfind(L'\\');
            auto node = std::make_unique<PathTreeNode>();
            node->component = slash == std::wstring::npos ? path : path.substr(slash + 1);
            PathTreeNode* raw = node.get();
            m_paths.emplace(path, std::move(node));
            if (previous)
                previous->parent = raw;
            else
                first = raw;
            previous = raw;
            if (slash == std::wstring::npos)
                break;
            path.resize(slash);
        }
        return first;
    });
}

void CPathCompressionTree::MarkChain(HPATHNODE node)
{
    if (!node)
        return;
    // Nothing is lost: the path map owns and frees every node, so a
    // node left unmarked is still freed once.
    NoThrow([&] {
        if (!m_marked)
            m_marked = std::make_unique<std::set<PathTreeNode*>>();
        for (PathTreeNode* n = node; n; n = n->parent)
            m_marked->insert(n);
    });
}

void CPathCompressionTree::Clear()
{
    NoThrow([&] {
        m_marked.reset();
        m_paths.clear();
    });
}

void CPathCompressionTree::BuildPath(HPATHNODE node, wchar_t* buffer, int end)
{
    NoThrow([&] {
        if (!buffer || end < 0)
            return;
        std::size_t length = 0;
        for (const PathTreeNode* n = node; n; n = n->parent)
            length += n->component.size() + (n->parent ? 1 : 0);
        buffer[end] = L'\0';
        if (!node || length > std::size_t(end))
            return; // would start before the buffer
        wchar_t* out = buffer + end;
        for (const PathTreeNode* n = node; n; n = n->parent) {
            out -= n->component.size();
            std::copy(n->component.begin(), n->component.end(), out);
            if (n->parent)
                *--out = L'\\';
        }
    });
}

int CPathCompressionTree::GetMaxPathLength()
{
    return m_longest;
}

BOOL CPathCompressionTree::MatchPath(HPATHNODE node, const wchar_t* text, int length)
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        if (!node || !text || length < 0)
            return FALSE;
        int i = length; // text[0, i) is still to be matched
        for (const PathTreeNode* n = node; n; n = n->parent) {
            const std::wstring& c = n->component;
            for (std::size_t j = c.size(); j > 0; --j) {
                if (i == 0)
                    return FALSE; // text used up inside a component
                const wchar_t p = c[j - 1];
                if (p != L'?' && p != text[i - 1])
                    return FALSE;
                --i;
            }
            if (i == 0)
                return TRUE;
            if (text[i - 1] != L'\\' && text[i - 1] != L'/')
                return FALSE;
            --i;
        }
        return FALSE; // text left over after the first component
    });
}
