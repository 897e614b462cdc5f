// ProcessListManager.cpp - collects process images and modules, each once.
#include "ProcessListManager.h"

#include "platform/fs.h"

// Enumeration uses the PSAPI method and does not read image bases, since only the image and module
// paths are used here.
CProcessListManager::CProcessListManager()
{
    m_enum.SetMethod(CEnumProcess::ENUM_METHOD_PSAPI);
    m_enum.SetReadImageBase(false);
}

void CProcessListManager::AddPath(const std::wstring& path, std::vector<std::wstring>& list)
{
    // m_seen holds the texts of both lists, so a module whose path was already listed as a process
    // image is not listed again as a module. A text is recorded only once its file is found, so a
    // path missing now is tested again on a later Refresh.
    if (m_seen.count(path) || !platform::fs::PathFileExists(path))
        return;
    m_seen.insert(path);
    const std::wstring longPath = platform::fs::LongPath(path);
    // An empty long form is dropped, but its text stays in m_seen and is not retried.
    if (!longPath.empty())
        list.push_back(longPath);
}

// Nothing is cleared: each call appends only paths not seen in earlier calls.
void CProcessListManager::Refresh()
{
    // Out of memory: the lists keep what was added so far.
    NoThrow([&] {
        CEnumProcess::CProcessEntry process;
        for (bool more = m_enum.GetProcessFirst(process); more; more = m_enum.GetProcessNext(process)) {
            AddPath(process.path, m_processPaths);
            CEnumProcess::CModuleEntry module;
            for (bool mod = m_enum.GetModuleFirst(process.processId, module); mod;
                 mod = m_enum.GetModuleNext(process.processId, module))
                AddPath(module.path, m_modulePaths);
        }
    });
}

void CProcessListManager::GetProcessPath(LONG index, std::wstring& path)
{
    NoThrow([&] {
        // A negative or out-of-range index gives an empty path.
        path = index >= 0 && std::size_t(index) < m_processPaths.size() ? m_processPaths[std::size_t(index)]
                                                                        : std::wstring();
    });
}

void CProcessListManager::GetModulePath(LONG index, std::wstring& path)
{
    NoThrow([&] {
        path = index >= 0 && std::size_t(index) < m_modulePaths.size() ? m_modulePaths[std::size_t(index)]
                                                                       : std::wstring();
    });
}
