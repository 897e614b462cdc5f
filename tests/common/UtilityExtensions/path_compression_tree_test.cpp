// path_compression_tree_test.cpp - storing paths with shared leading parts,
// rebuilding them and matching texts against their tails.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PathCompressionTree.h"
#include "platform/text.h"

namespace {

// Each test gets a fresh tree from SetUp, and TearDown's Release gives it up, so nodes from one
// test never reach another.
class PathTree : public ::testing::Test {
protected:
    void SetUp() override { tree_ = new CPathCompressionTree(); }
    void TearDown() override { tree_->Release(); }

    // BuildPath puts the path so that it ends just before index end, where the terminator goes.
    // Prefilling with '#' lets the start be found by walking back to the first '#'. With c:\a\b
    // stored the maximum is 8, so end is 7 and the text sits at indexes 1 to 6.
    std::wstring Build(HPATHNODE node)
    {
        std::vector<wchar_t> buffer(std::size_t(tree_->GetMaxPathLength()) + 4, L'#');
        const int end = tree_->GetMaxPathLength() - 1;
        tree_->BuildPath(node, buffer.data(), end);
        EXPECT_EQ(buffer[std::size_t(end)], L'\0');
        std::size_t start = std::size_t(end);
        while (start > 0 && buffer[start - 1] != L'#')
            --start;
        return std::wstring(buffer.data() + start, buffer.data() + end);
    }
    BOOL Match(HPATHNODE node, const std::wstring& text)
    {
        return tree_->MatchPath(node, text.c_str(), int(text.size()));
    }

    CPathCompressionTree* tree_ = nullptr;
};

// AddPath gives the node of the path's last component and rewrites its argument: a new path is cut
// back to the part already stored, but never below its first component. A path stored whole, or a
// stored prefix, is left as it is and gives the existing node.
TEST_F(PathTree, SharesLeadingParts)
{
    std::wstring p1 = L"c:\\a\\b";
    HPATHNODE b = tree_->AddPath(p1);
    EXPECT_EQ(p1, L"c:") << "nothing was stored: the text is cut to its first component";

    std::wstring p2 = L"c:\\a\\c";
    HPATHNODE c = tree_->AddPath(p2);
    EXPECT_EQ(p2, L"c:\\a") << "only c:\\a\\c was new; c:\\a was found";
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(b, c);
    // Both leaves hang from one shared a node, whose parent c: is a root with no parent.
    EXPECT_EQ(b->parent, c->parent);
    EXPECT_EQ(b->parent->component, L"a");
    EXPECT_EQ(b->parent->parent->component, L"c:");
    EXPECT_EQ(b->parent->parent->parent, nullptr);

    EXPECT_EQ(Build(b), L"c:\\a\\b");
    EXPECT_EQ(Build(c), L"c:\\a\\c");

    std::wstring again = L"c:\\a\\b";
    EXPECT_EQ(tree_->AddPath(again), b);
    EXPECT_EQ(again, L"c:\\a\\b") << "a stored path is left unchanged";

    std::wstring prefix = L"c:\\a";
    EXPECT_EQ(tree_->AddPath(prefix), b->parent);
}

// The shapes cover an empty path, no separator, leading, trailing and doubled separators, and
// non-ASCII text; each is rebuilt exactly, so empty components must be kept.
TEST_F(PathTree, CaseAndOddShapes)
{
    std::wstring lower = L"c:\\x", upper = L"C:\\X";
    HPATHNODE l = tree_->AddPath(lower);
    HPATHNODE u = tree_->AddPath(upper);
    EXPECT_NE(l, u) << "paths compare with case";

    const std::wstring shapes[] = {L"",        L"name",   L"\\lead",
                                   L"trail\\", L"a\\\\b", L"\u65e5\\\u00e9\\\U0001F600"};
    for (const std::wstring& s : shapes) {
        std::wstring copy = s;
        HPATHNODE n = tree_->AddPath(copy);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(Build(n), s);
    }
}

// 12 is the ten characters of c:\abc\def plus two; the shorter path added after it leaves the
// maximum where it was.
TEST_F(PathTree, MaxPathLength)
{
    EXPECT_EQ(tree_->GetMaxPathLength(), 0);
    std::wstring ten = L"c:\\abc\\def", four = L"c:\\x";
    tree_->AddPath(ten);
    tree_->AddPath(four);
    EXPECT_EQ(tree_->GetMaxPathLength(), 12);
}

// A text matches when it equals a tail of the stored path that starts at a component boundary,
// with / taken as a separator and letters compared with case. A ? in a stored component stands for
// exactly one character, so ac and f.exe fail.
TEST_F(PathTree, MatchesTails)
{
    std::wstring p = L"c:\\a\\b";
    HPATHNODE b = tree_->AddPath(p);
    std::wstring w = L"c:\\a?c\\f?.exe";
    HPATHNODE wild = tree_->AddPath(w);

    struct {
        HPATHNODE node;
        const wchar_t* text;
        BOOL match;
    } const cases[] = {
        {b, L"a\\b", TRUE},
        {b, L"a/b", TRUE},
        {b, L"b", TRUE},
        {b, L"c:\\a\\b", TRUE},
        {b, L"c:/a/b", TRUE},
        {b, L"xa\\b", FALSE},
        {b, L"c:\\a\\b\\x", FALSE},
        {b, L"\\a\\b", FALSE},
        {b, L"x\\c:\\a\\b", FALSE},
        {b, L"A\\B", FALSE},
        {b, L"", FALSE},
        {b, L"a\\\\b", FALSE},
        {wild, L"abc\\fx.exe", TRUE},
        {wild, L"axc\\f1.exe", TRUE},
        {wild, L"ac\\fx.exe", FALSE},
        {wild, L"abc\\f.exe", FALSE},
        {nullptr, L"b", FALSE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Match(c.node, c.text), c.match) << platform::text::ToUtf8(c.text);
    EXPECT_FALSE(tree_->MatchPath(b, nullptr, 3));
    EXPECT_FALSE(tree_->MatchPath(b, L"b", -1));
    // The length bounds the text: only "a\b" of the longer text is looked at.
    EXPECT_TRUE(tree_->MatchPath(b, L"a\\bXYZ", 3));
}

// With an end of 5 the twelve-character path cannot fit, so only the terminator goes in at index
// 5; the null buffer and the negative end must return without writing.
TEST_F(PathTree, BuildPathNeverWritesBeforeTheBuffer)
{
    std::wstring p = L"c:\\long\\path";
    HPATHNODE n = tree_->AddPath(p);
    wchar_t small[6];
    std::fill(std::begin(small), std::end(small), L'#');
    tree_->BuildPath(n, small, 5);
    EXPECT_EQ(small[5], L'\0');
    EXPECT_EQ(small[0], L'#') << "too long to fit: only the terminator is written";
    tree_->BuildPath(n, nullptr, 5);
    tree_->BuildPath(n, small, -1);
}

TEST_F(PathTree, MarkAndClear)
{
    std::vector<HPATHNODE> nodes;
    for (const wchar_t* s : {L"c:\\a\\b", L"c:\\a\\c", L"d:\\x"}) {
        std::wstring t = s;
        nodes.push_back(tree_->AddPath(t));
    }
    tree_->MarkChain(nodes[0]);
    tree_->MarkChain(nodes[1]);
    tree_->MarkChain(nullptr);
    tree_->Clear(); // frees marked and unmarked nodes alike (the leak checker tells)
    // Clear keeps the maximum length: 8 still comes from the six characters of c:\a\b, while the
    // nodes themselves are gone.
    EXPECT_EQ(tree_->GetMaxPathLength(), 8);
    std::wstring again = L"c:\\a\\b";
    HPATHNODE n = tree_->AddPath(again);
    EXPECT_EQ(again, L"c:") << "nothing is stored after Clear";
    EXPECT_EQ(Build(n), L"c:\\a\\b");
}

} // namespace
