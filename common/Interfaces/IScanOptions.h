// IScanOptions.h - the options of one scan job as the scanning-engine host
// hands them to the specialists and to the logging service: the paths to
// scan and twelve integer options (0 to 11), all 0 when the object is made.
//
// An entity (AddRef and Release first). Every operation but AddRef and
// Release takes the object's lock, so a running job may read while its
// maker still writes. Options read by the Utility services: 0 full scan,
// 1 registry scanning, 2 hosts-file scanning, 4 every drive when no path is
// given, 5 to 10 passes of engine extensions.
#pragma once

#include <string>

#include "platform/wintypes.h"

class IScanOptions {
public:
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    virtual void AddPath(const std::wstring& path) = 0;
    virtual void SetOption0(LONG value) = 0;
    virtual void SetOption1(LONG value) = 0;
    virtual void SetOption2(LONG value) = 0;
    virtual void SetOption3(LONG value) = 0;
    virtual void SetOption4(LONG value) = 0;
    virtual void SetOption5(LONG value) = 0;
    virtual void SetOption6(LONG value) = 0;
    virtual void SetOption7(LONG value) = 0;
    virtual void SetOption8(LONG value) = 0;
    virtual void SetOption9(LONG value) = 0;
    virtual void SetOption10(LONG value) = 0;
    virtual void SetOption11(LONG value) = 0;
    virtual LONG GetPathCount() = 0;
    // The path at an index below the count.
    virtual void GetPath(std::wstring& path, LONG index) = 0;
    virtual void ClearPaths() = 0;
    virtual LONG GetOption0() = 0;
    virtual LONG GetOption1() = 0;
    virtual LONG GetOption2() = 0;
    virtual LONG GetOption3() = 0;
    virtual LONG GetOption4() = 0;
    virtual LONG GetOption5() = 0;
    virtual LONG GetOption6() = 0;
    virtual LONG GetOption7() = 0;
    virtual LONG GetOption8() = 0;
    virtual LONG GetOption9() = 0;
    virtual LONG GetOption10() = 0;
    virtual LONG GetOption11() = 0;

protected:
    ~IScanOptions() = default;
};
