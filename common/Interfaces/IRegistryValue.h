// IRegistryValue.h - a registry value as the engine passes it around: where it
// lives (root, key path, name, registry view) and, once read or set, its type
// and data.
//
// An entity, not a service: it begins with AddRef and Release, and the
// implementing class's deleting destructor follows the operations below.
// A new object has a count of 1; Release destroys it when the count falls to
// 0 or below. Counts are atomic, but an object is used by one owner at a time.
//
// Registry view: 1 (any non-zero value) is the 64-bit view, 0 the 32-bit view.
// Data are the bytes the registry holds: strings are UTF-16LE with their
// terminator, REG_DWORD four bytes little-endian. A value object keeps the
// type and bytes it was given or read exactly, whatever the type, so that a
// recorded value can be written back as it was.
//
// A value object holds no handle: every operation that reaches the registry
// opens and closes a key of its own. Results named "code" are Win32 error
// codes (0 success); -1 when the key object could not be made or, for Read,
// when the value could not be read.
#pragma once

#include <string>

#include "platform/registry.h"
#include "platform/wintypes.h"

class IRegistryValue {
public:
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    // Copy of root, key path, name, type, view and data; null when memory runs out.
    virtual IRegistryValue* Clone() = 0;
    virtual platform::reg::HKEY GetRoot() = 0;
    virtual std::wstring GetKeyPath() = 0;
    virtual LONG GetView() = 0;
    // The empty name is the key's default value.
    virtual std::wstring GetName() = 0;
    virtual DWORD GetType() = 0;
    // The data read as a zero-terminated wide string (the first string of a
    // multi-string); empty without data.
    virtual std::wstring GetString() = 0;
    // The first four data bytes, little-endian; 0 when there are fewer.
    virtual DWORD GetDword() = 0;
    // Every byte as "%.2x ", the trailing blank removed: "0a 1b ff".
    virtual std::wstring GetBinaryText() = 0;
    // "0x" and the data as a little-endian number in lower-case hexadecimal
    // without leading zeros ("0x201", "0x0").
    virtual std::wstring GetDwordText() = 0;
    // By type: string types GetString, REG_BINARY and REG_NONE GetBinaryText,
    // REG_DWORD GetDwordText; any other type the empty text.
    virtual std::wstring GetDataText() = 0;
    // The object's own buffer (valid until the data change or the object
    // goes); null without data.
    virtual const BYTE* GetData() = 0;
    virtual DWORD GetSize() = 0;
    // Replaces the data with a copy of `size` bytes and sets the type.
    virtual void SetData(const BYTE* data, DWORD size, DWORD type) = 0;
    // Four bytes, type REG_DWORD.
    virtual void SetDword(DWORD value) = 0;
    // The text and its terminator as UTF-16LE, type REG_SZ.
    virtual void SetString(const std::wstring& text) = 0;
    // SameNameAndType, equal sizes and equal bytes.
    virtual BOOL Equals(IRegistryValue* other) = 0;
    // Equal types and names equal ignoring case.
    virtual BOOL SameNameAndType(IRegistryValue* other) = 0;
    // 1 when the key opens for reading and writing in the value's view and
    // holds a value of this name.
    virtual BOOL Exists() = 0;
    // Creates the key and its missing parents, then writes the value: code.
    virtual LONG CreateAndWrite() = 0;
    // Reads the value by name from its key (opened read-only when the flag is
    // set, else for reading and writing) and takes over its type and data: code.
    virtual LONG Read(BOOL readOnly) = 0;
    // Deletes the value of this name from its key: code.
    virtual LONG Delete() = 0;

protected:
    ~IRegistryValue() = default;
};
