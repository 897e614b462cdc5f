// PathCompressionTree.h - CPathCompressionTree, paths stored one component
// per node with shared leading parts (IPathCompressionTree.h has the
// contract).
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "ExtUnknownImpl.h"
#include "IPathCompressionTree.h"

// One component of a stored path; the node's address is its handle.
struct PathTreeNode {
    std::wstring component;
    PathTreeNode* parent = nullptr; // null for a path's first component
};

class CPathCompressionTree : public CExtUnknownImpl<IPathCompressionTree, IID_IPathCompressionTree> {
public:
    CPathCompressionTree() = default;

    HPATHNODE AddPath(std::wstring& path) override;
    void MarkChain(HPATHNODE node) override;
    void Clear() override;
    void BuildPath(HPATHNODE node, wchar_t* buffer, int end) override;
    int GetMaxPathLength() override;
    BOOL MatchPath(HPATHNODE node, const wchar_t* text, int length) override;

private:
    ~CPathCompressionTree() override;

    // Full path text -> its node. The map owns every node, so each is freed
    // once whether or not it was marked.
    std::map<std::wstring, std::unique_ptr<PathTreeNode>> m_paths;
    std::unique_ptr<std::set<PathTreeNode*>> m_marked;
    int m_longest = 0;
};
