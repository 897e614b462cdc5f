// inprocess_support.h - the specialists over the Utility services of a
// factory of the test's own (utiltest::TestHost), in this process: a data
// folder with a definitions database from a script, the user and path
// tokens chosen, and the event log's records.
#pragma once

#include <unistd.h>

#include "FileSpecialist.h"
#include "HostFileSpecialist.h"
#include "IAppPathManager.h"
#include "IMalDBWrapper.h"
#include "IPathTokenReplacer.h"
#include "LoggingManager.h"
#include "RegistrySpecialists.h"
#include "sentinel_support.h"
#include "utility_test_support.h"

namespace sentineltest {

class World {
public:
    World() : m_data("sdata"), m_client(&m_host) {}
    ~World()
    {
        if (m_db)
            m_db->Close();
    }

    void Load(const testsupport::DefinitionsScript& defs)
    {
        m_host.SetDataFolder(m_data.Win());
        auto paths = Ref<IAppPathManager>::Adopt(m_host.Get<IAppPathManager>(IID_IAppPathManager));
        paths->SetUserFromProcess(DWORD(::getpid()));
        Ref<IPathTokenReplacer>::Adopt(m_host.Get<IPathTokenReplacer>(IID_IPathTokenReplacer))
            ->BuildTokenTable(nullptr);
        m_db = Ref<IMalDBWrapper>::Adopt(m_host.Get<IMalDBWrapper>(IID_IMalDBWrapper));
        ASSERT_TRUE(m_db->Open(m_data.Win(L"database.db")));
        ASSERT_TRUE(m_db->ExecSql(defs.Sql().c_str()));
        m_log = Ref<ILoggingManager>::Adopt(m_host.Get<ILoggingManager>(IID_ILoggingManager));
    }

    // A new specialist of the class, initialised as the host does.
    template <class T> Ref<T> Make() { return Make<T>(Definitions()); }
    // The same over definitions of the test's choosing (a wrapper of these).
    template <class T> Ref<T> Make(ISpecialistDBWrapper* definitions)
    {
        auto specialist = Ref<T>::Adopt(new T());
        specialist->Initialize(definitions, &m_client);
        return specialist;
    }
    ISpecialistDBWrapper* Definitions() { return m_db->GetSpecialistDBWrapper(); }

    // Event name, data and malware-name text of every record, in order.
    std::vector<std::tuple<std::wstring, std::wstring, std::wstring>> Events()
    {
        std::vector<std::tuple<std::wstring, std::wstring, std::wstring>> out;
        for (const auto& record : static_cast<CLoggingManager*>(m_log.get())->State().messages)
            out.emplace_back(record->event, record->data, record->malwareName);
        return out;
    }

    utiltest::TestHost& Host() { return m_host; }
    ClientWrapper* Client() { return &m_client; }
    Ref<IJanitorManager> Janitors()
    {
        return Ref<IJanitorManager>::Adopt(m_host.Get<IJanitorManager>(IID_IJanitorManager));
    }

private:
    utiltest::TestHost m_host;
    utiltest::DriveCFolder m_data;
    ClientWrapper m_client;
    Ref<IMalDBWrapper> m_db;
    Ref<ILoggingManager> m_log;
};

} // namespace sentineltest
