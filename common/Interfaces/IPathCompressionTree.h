// IPathCompressionTree.h - many backslash-separated paths stored compactly:
// one node per component with a link to its parent, shared leading parts
// stored once.
//
// A caller adds paths and keeps each node handle; it can rebuild a path from
// its handle and match a text against the tail of a stored path. A new
// object for every request; one owner at a time. Handles stay valid until
// Clear or the tree's destruction; every operation assumes a handle of this
// tree.
#pragma once

#include <string>

#include "ExtUnknown.h"
#include "UtilityIds.h"
#include "platform/wintypes.h"

struct PathTreeNode;
using HPATHNODE = PathTreeNode*;

class IPathCompressionTree : public CExtUnknown {
public:
    // Stores the path (compared code unit by code unit, case included) and
    // returns the node of the whole path; a path stored before gives its
    // node and stays unchanged. The text is cut in place: on return it holds
    // the leading part that was stored already, or its first component when
    // none was.
    virtual HPATHNODE AddPath(std::wstring& path) = 0;
    // Marks the node and every ancestor as kept; null does nothing.
    virtual void MarkChain(HPATHNODE node) = 0;
    // Frees every node and mark; handles are invalid afterwards.
    virtual void Clear() = 0;
    // Writes the node's path so that its terminating zero lands at
    // buffer[end]: the path starts at end - its length. end =
    // GetMaxPathLength() - 1 always fits. A path longer than end is not
    // written (only the terminator is).
    virtual void BuildPath(HPATHNODE node, wchar_t* buffer, int end) = 0;
    // The largest path length + 2 added so far (0 for an empty tree).
    virtual int GetMaxPathLength() = 0;
    // 1 when the text spells the last components of the node's path in full,
    // "\" or "/" between them; "?" in a stored component matches any one
    // character; case counts.
    virtual BOOL MatchPath(HPATHNODE node, const wchar_t* text, int length) = 0;
};
