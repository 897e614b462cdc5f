// ISpecialist.h - a specialist: a plug-in object that knows one kind of
// malware trace (files, hosts-file lines, registry keys and values, registry
// hooks), finds such traces in scan jobs and removes them in clean jobs.
//
// The engine host makes each specialist by its class id through the
// extension manager, calls Initialize once, and per job asks it for the
// interface of each step (QueryInterface; the caller clears *out first, an
// unanswered id leaves it as it was), calls the step and releases the
// interface. Every step interface derives from CExtUnknown on its own, so a
// specialist object carries one CExtUnknown part per base; a pointer handed
// out by QueryInterface is the CExtUnknown part of the asked interface and
// is turned back with static_cast<IStep*>.
#pragma once

#include <string>

#include "ExtUnknown.h"
#include "ICleanController.h"
#include "IFileEntry.h"
#include "IScanController.h"
#include "ITraceResult.h"
#include "platform/wintypes.h"

class ISpecialistDBWrapper;
class ISpecialistClientWrapper;

class ISpecialist : public CExtUnknown {
public:
    // Keeps the host (and, but for the hosts-file specialist, the
    // definitions), fetches the services and loads what the specialist keeps.
    virtual LONG Initialize(ISpecialistDBWrapper* definitions, ISpecialistClientWrapper* host) = 0;
    // Drops the findings cached under the job id.
    virtual void ReleaseData(LONG jobId) = 0;
};

class ICleaningSpecialist : public CExtUnknown {
public:
    virtual void Clean(ICleanController* controller) = 0;
};

class IScanningSpecialist : public CExtUnknown {
public:
    virtual void Scan(IScanController* controller) = 0;
};

class IScanningFileSpecialist : public CExtUnknown {
public:
    // 1 when the file was reported (now or earlier in the job).
    virtual LONG ScanFile(IScanController* controller, IFileEntry* file) = 0;
};

class IScanningHostFileSpecialist : public CExtUnknown {
public:
    virtual void ScanHostFile(IScanController* controller, const wchar_t* path) = 0;
};

class IScanningRegistryKeySpecialist : public CExtUnknown {
public:
    virtual void ScanRegistryKey(IScanController* controller, void* key, LONG flags) = 0;
};

class IScanningRegistryValueSpecialist : public CExtUnknown {
public:
    virtual void ScanRegistryValue(IScanController* controller, void* key, void* value, LONG flags) = 0;
};

class ISetupCleaningSpecialist : public CExtUnknown {
public:
    virtual void SetupClean(ICleanController* controller) = 0;
};

class IFinishCleaningSpecialist : public CExtUnknown {
public:
    virtual void FinishClean(ICleanController* controller) = 0;
};

class ITraceResultReceiver : public CExtUnknown {
public:
    virtual void ReceiveTraceResult(IScanController* controller, ITraceResult* finding) = 0;
};

// {446DEDA2-D4A2-438C-BCEB-8D96474A67B9}
inline constexpr GUID IID_ICleaningSpecialist{
    0x446DEDA2, 0xD4A2, 0x438C, {0xBC, 0xEB, 0x8D, 0x96, 0x47, 0x4A, 0x67, 0xB9}};
// {5EC3E3F9-F77E-4393-B566-0D97D2C6BD1E}
inline constexpr GUID IID_IScanningSpecialist{
    0x5EC3E3F9, 0xF77E, 0x4393, {0xB5, 0x66, 0x0D, 0x97, 0xD2, 0xC6, 0xBD, 0x1E}};
// {B0FD672E-FFE7-4873-B366-3F9339D6C608}
inline constexpr GUID IID_IScanningFileSpecialist{
    0xB0FD672E, 0xFFE7, 0x4873, {0xB3, 0x66, 0x3F, 0x93, 0x39, 0xD6, 0xC6, 0x08}};
// {8C13EFCC-214B-4C3E-9974-6F742D74F8F6}
inline constexpr GUID IID_IScanningHostFileSpecialist{
    0x8C13EFCC, 0x214B, 0x4C3E, {0x99, 0x74, 0x6F, 0x74, 0x2D, 0x74, 0xF8, 0xF6}};
// {84CAAA5C-8287-4391-96C9-C7CE51436963}
inline constexpr GUID IID_IScanningRegistryKeySpecialist{
    0x84CAAA5C, 0x8287, 0x4391, {0x96, 0xC9, 0xC7, 0xCE, 0x51, 0x43, 0x69, 0x63}};
// {E216679E-AED7-48D5-9F92-A73C80B6799C}
inline constexpr GUID IID_IScanningRegistryValueSpecialist{
    0xE216679E, 0xAED7, 0x48D5, {0x9F, 0x92, 0xA7, 0x3C, 0x80, 0xB6, 0x79, 0x9C}};
// {D47985D6-FFF0-4C32-9621-84E0B2B49BAE}
inline constexpr GUID IID_ISetupCleaningSpecialist{
    0xD47985D6, 0xFFF0, 0x4C32, {0x96, 0x21, 0x84, 0xE0, 0xB2, 0xB4, 0x9B, 0xAE}};
// {A8AA2F2F-7C5F-4DC8-9213-2BBE3576F366}
inline constexpr GUID IID_IFinishCleaningSpecialist{
    0xA8AA2F2F, 0x7C5F, 0x4DC8, {0x92, 0x13, 0x2B, 0xBE, 0x35, 0x76, 0xF3, 0x66}};
// {CCB9426B-629C-43B8-A308-45A854DF2FE0}
inline constexpr GUID IID_ITraceResultReceiver{
    0xCCB9426B, 0x629C, 0x43B8, {0xA3, 0x08, 0x45, 0xA8, 0x54, 0xDF, 0x2F, 0xE0}};
// Asked of every specialist before and after a full scan's Scan calls; no
// specialist answers them.
// {8260A6F8-0C2A-4C66-9CD9-A70A3E25266E}
inline constexpr GUID IID_IBeforeFullScan{
    0x8260A6F8, 0x0C2A, 0x4C66, {0x9C, 0xD9, 0xA7, 0x0A, 0x3E, 0x25, 0x26, 0x6E}};
// {215B4FA1-A8C9-4B07-B607-CD194FCE23E5}
inline constexpr GUID IID_IAfterFullScan{
    0x215B4FA1, 0xA8C9, 0x4B07, {0xB6, 0x07, 0xCD, 0x19, 0x4F, 0xCE, 0x23, 0xE5}};

// Class ids of the specialists (the definitions' Specialist table lists the
// ones the host loads).
// {B09DA2EE-BBED-42D9-B80E-6F8FBFE31930}
inline constexpr GUID CLSID_CommonFileSpecialist{
    0xB09DA2EE, 0xBBED, 0x42D9, {0xB8, 0x0E, 0x6F, 0x8F, 0xBF, 0xE3, 0x19, 0x30}};
// {9BD76ECA-38BC-4FA4-ADD6-F7493C9BEC0F}
inline constexpr GUID CLSID_CommonRegistryKeySpecialist{
    0x9BD76ECA, 0x38BC, 0x4FA4, {0xAD, 0xD6, 0xF7, 0x49, 0x3C, 0x9B, 0xEC, 0x0F}};
// {CDD1796E-B695-4559-8382-37767DBA03F3}
inline constexpr GUID CLSID_CommonRegistryValueSpecialist{
    0xCDD1796E, 0xB695, 0x4559, {0x83, 0x82, 0x37, 0x76, 0x7D, 0xBA, 0x03, 0xF3}};
// {44452462-3E16-4B5C-9476-DD564580DF2B}
inline constexpr GUID CLSID_CommonHostFileSpecialist{
    0x44452462, 0x3E16, 0x4B5C, {0x94, 0x76, 0xDD, 0x56, 0x45, 0x80, 0xDF, 0x2B}};
// {50D011F9-ED9C-406C-B831-B0D84DA3014A}
inline constexpr GUID CLSID_HookWarden{
    0x50D011F9, 0xED9C, 0x406C, {0xB8, 0x31, 0xB0, 0xD8, 0x4D, 0xA3, 0x01, 0x4A}};
