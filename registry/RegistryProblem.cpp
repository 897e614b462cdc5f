// RegistryProblem.cpp - the problem record.
#include "registry/RegistryProblem.h"

CRegistryProblem::CRegistryProblem(std::wstring key_, std::wstring valueName_, std::wstring value_,
                                   REGPROBLEM_TYPE type_, BOOL is64Bit_)
    : key(std::move(key_)), value(std::move(value_)), valueName(std::move(valueName_)), type(type_),
      checked(1), is64Bit(is64Bit_ ? 1 : 0)
{
}

CRegistryProblem::~CRegistryProblem() = default;

std::wstring CRegistryProblem::ProblemText() const
{
    return MakeProblemText(key, valueName, value, is64Bit != 0);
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
