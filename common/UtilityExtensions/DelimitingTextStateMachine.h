// DelimitingTextStateMachine.h - one-pass replacement of delimited tokens
// ("%appdata%") through a character trie.
//
// Each trie node has a direct link per character code 0..127, so a step costs
// one array look-up: no hashing, no backtracking. A token's path runs over
// every character after its opening delimiter, the closing delimiter
// included; the node reached by the closing delimiter carries the
// replacement. Token characters must be below 128.
//
// Matching is exact (case matters). Characters of an unfinished or unknown
// candidate are copied through unchanged; a delimiter that ends a failed
// candidate is plain text and does not open a new one. Replacements are not
// scanned again.
//
// Not thread-safe: the matcher's position and the output buffer live in the
// object, which its owner serialises.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class DelimitingTextStateMachine {
public:
    // Result of Step.
    enum : int { kOutside = 0, kInToken = 1, kTokenComplete = 2 };

    DelimitingTextStateMachine(wchar_t delimiter, std::size_t valueCapacity);
    virtual ~DelimitingTextStateMachine();
    DelimitingTextStateMachine(const DelimitingTextStateMachine&) = delete;
    DelimitingTextStateMachine& operator=(const DelimitingTextStateMachine&) = delete;

    // Adds a token that begins with the delimiter. false (nothing stored) when
    // it does not, holds a character of 128 or above, or the value table is
    // full; otherwise true when at least one trie node was created. An
    // existing node is never changed, so a repeated token keeps its first
    // replacement (its copy still takes a table entry).
    bool AddToken(std::wstring_view token, std::wstring_view replacement);

    // One character through the matcher.
    int Step(wchar_t c);

    // Replaces every known token of the text, in place.
    void Replace(std::wstring& text);

    std::size_t ValueCount() const { return m_values.size(); }

private:
    static constexpr std::size_t kLinks = 128;
    static constexpr std::size_t kInitialOutput = 2048;
    static constexpr std::size_t kGrowth = 1024;

    struct Node {
        std::unique_ptr<Node> children[kLinks];
        const std::wstring* replacement = nullptr;
        std::size_t tokenLength = 0;
        std::size_t replacementLength = 0;
    };

    const wchar_t m_delimiter;
    const std::size_t m_valueCapacity;
    std::vector<std::wstring> m_values; // reserved to capacity: pointers into it stay valid
    std::unique_ptr<Node> m_root;
    Node* m_current = nullptr;
    std::vector<wchar_t> m_output;
};
