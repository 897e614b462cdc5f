// RegistryProblem.cpp - the problem record.
#include "registry/RegistryProblem.h"

CRegistryProblem::CRegistryProblem(std::wstring_view key_, std::wstring_view valueName_,
                                   std::wstring_view value_, REGPROBLEM_TYPE type_, BOOL is64Bit_)
    : type(type_), checked(1), is64Bit(is64Bit_ ? 1 : 0), m_texts{key_, valueName_, value_}
{
}

CRegistryProblem::~CRegistryProblem() = default;

std::wstring CRegistryProblem::ProblemText() const
{
    std::wstring text;
    text.reserve(m_texts.Length(kKey) + m_texts.Length(kValueName) + m_texts.Length(kValue) + 12);
    if (is64Bit)
        text += L"(64bit): ";
    m_texts.AppendTo(kKey, text);
    text += L'\\';
    m_texts.AppendTo(kValueName, text);
    text += L'|';
    m_texts.AppendTo(kValue, text);
    return text;
}

std::wstring MakeProblemText(std::wstring_view key, std::wstring_view valueName, std::wstring_view value,
                             bool is64Bit)
{
    std::wstring text;
    text.reserve(key.size() + valueName.size() + value.size() + 12);
    if (is64Bit)
        text += L"(64bit): ";
    text += key;
    text += L'\\';
    text += valueName;
    text += L'|';
    text += value;
    return text;
}
