// env_private.h - helpers shared by env.cpp and env_folders.cpp: the
// environment block as a case-insensitive map and registry string reads in
// the 64-bit view.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/registry.h"
#include "platform/text.h"
#include "platform/wintypes.h"

namespace platform::env::detail {

using VarMap = std::map<std::wstring, std::wstring, text::NoCaseLess>;

// The environment block Windows would give this program (see env.h), shared
// and kept until the registry changes (reg::ChangeCount) or a host fact it
// fell back on (host name, account name) does.
std::shared_ptr<const VarMap> Block();
std::wstring ExpandWithBlock(std::wstring_view src, const VarMap& vars);

// REG_SZ / REG_EXPAND_SZ value (unexpanded) of root\path, 64-bit view.
bool ReadString(reg::HKEY root, std::wstring_view path, std::wstring_view name, std::wstring& value,
                DWORD* type);
bool ReadDword(reg::HKEY root, std::wstring_view path, std::wstring_view name, DWORD& value);

} // namespace platform::env::detail
