// DelimitingTextStateMachine.cpp - the trie matcher and its replacing pass.
#include "DelimitingTextStateMachine.h"

#include <algorithm>

namespace {
bool IsLinkable(wchar_t c)
{
    return c >= 0 && c < 128;
}
} // namespace

DelimitingTextStateMachine::DelimitingTextStateMachine(wchar_t delimiter, std::size_t valueCapacity)
    : m_delimiter(delimiter), m_valueCapacity(valueCapacity), m_root(std::make_unique<Node>()),
      m_output(kInitialOutput)
{
    m_values.reserve(valueCapacity);
}

// Every node owns its children, so they go before their parents; the stored
// replacements and the output buffer go with their vectors.
DelimitingTextStateMachine::~DelimitingTextStateMachine() = default;

bool DelimitingTextStateMachine::AddToken(std::wstring_view token, std::wstring_view replacement)
{
    if (token.empty() || token[0] != m_delimiter)
        return false;
    if (!std::all_of(token.begin(), token.end(), IsLinkable))
        return false;
    if (m_values.size() >= m_valueCapacity)
        return false;

    m_values.emplace_back(replacement);
    const std::wstring* value = &m_values.back();

    bool created = false;
    Node* node = m_root.get();
    for (std::size_t i = 1; i < token.size(); ++i) {
        auto& child = node->children[static_cast<std::size_t>(token[i])];
        if (!child) {
            child = std::make_unique<Node>();
            child->tokenLength = token.size();
            if (token[i] == m_delimiter) {
                child->replacement = value;
                child->replacementLength = value->size();
            }
            created = true;
        }
        node = child.get();
    }
    return created;
}

int DelimitingTextStateMachine::Step(wchar_t c)
{
    if (!m_current) {
        if (c == m_delimiter) {
            m_current = m_root.get();
            return kInToken;
        }
        return kOutside;
    }
    Node* child = IsLinkable(c) ? m_current->children[static_cast<std::size_t>(c)].get() : nullptr;
    if (c == m_delimiter) {
        m_current = child;
        return child ? kTokenComplete : kOutside;
    }
    m_current = child;
    return child ? kInToken : kOutside;
}

void DelimitingTextStateMachine::Replace(std::wstring& text)
{
    // The needed length follows the text as replacements change it; the
    // buffer only ever grows, so ordinary paths reuse it without allocating.
    std::size_t needed = text.size() + 1;
    if (m_output.size() < needed)
        m_output.assign(needed + kGrowth, L'\0');

    std::size_t write = 0;
    std::size_t mark = 0; // start of the pending candidate
    m_current = nullptr;
    for (wchar_t c : text) {
        switch (Step(c)) {
        case kOutside:
            m_output[write++] = c;
            mark = write;
            break;
        case kInToken:
            m_output[write++] = c;
            break;
        default: {
            const Node* node = m_current;
            m_current = nullptr;
            if (!node->replacement) {
                // A delimiter node that only lies on a longer token's path:
                // no token ends here, so the text stays as written.
                m_output[write++] = c;
                mark = write;
                break;
            }
            const std::wstring& value = *node->replacement;
            needed = needed + node->replacementLength - node->tokenLength;
            if (m_output.size() < std::max(needed, mark + value.size() + 1))
                m_output.resize(std::max(needed, mark + value.size() + 1) + kGrowth, L'\0');
            std::copy(value.begin(), value.end(), m_output.begin() + static_cast<std::ptrdiff_t>(mark));
            write = mark = mark + value.size();
            break;
        }
        }
    }
    m_current = nullptr;
    text.assign(m_output.data(), write);
}
