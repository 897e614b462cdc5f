// UtilityServices.cpp - which class answers which interface id.
#include "UtilityServices.h"

#include "AppPathManager.h"
#include "BHOList.h"
#include "FileUtil.h"
#include "FilterDriverManager.h"
#include "IgnoreManager.h"
#include "JanitorManager.h"
#include "LoggingManager.h"
#include "MalDBWrapper.h"
#include "MalwareStatsDB.h"
#include "PathCompressionTree.h"
#include "PathTokenReplacer.h"
#include "ProcessListManager.h"
#include "ProcessManager.h"
#include "QuarantineManager.h"
#include "RegistryUtil.h"
#include "SQLiteWrapper.h"
#include "SandBoxManager.h"
#include "ScheduleManager.h"
#include "SignatureManager.h"
#include "SpeedySQLQueryBuilder.h"
#include "StartupList.h"
#include "StorageSink.h"
#include "StringUtil.h"
#include "ThreatSuppressionManager.h"
#include "TraceManager.h"
#include "UtilityIds.h"

namespace {
// clang-format off
const UtilityServiceRow kServices[] = {
    // id                              kept                                    creator
    {&IID_IIgnoreManager,             KeptService::IgnoreManager,             &NewServiceWithHost<CIgnoreManager>},
    {&IID_ISignatureManager,          KeptService::None,                      &NewService<CSignatureManager>},
    {&IID_IPathTokenReplacer,         KeptService::PathTokenReplacer,         &NewService<CPathTokenReplacer>},
    {&IID_IJanitorManager,            KeptService::None,                      &NewServiceWithHost<CJanitorManager>},
    {&IID_ISQLiteWrapper,             KeptService::None,                      &NewService<CSQLiteWrapper>},
    {&IID_IThreatSuppressionManager,  KeptService::ThreatSuppressionManager,  &NewService<CThreatSuppressionManager>},
    {&IID_IRegistryUtil,              KeptService::None,                      &NewService<CRegistryUtil>},
    {&IID_IFileUtil,                  KeptService::None,                      &NewService<CFileUtil>},
    {&IID_IStringUtil,                KeptService::None,                      &NewService<CStringUtil>},
    {&IID_ITraceManager,              KeptService::TraceManager,              &NewService<CTraceManager>},
    {&IID_IProcessListManager,        KeptService::None,                      &NewService<CProcessListManager>},
    {&IID_IProcessManager,            KeptService::None,                      &NewService<CProcessManager>},
    {&IID_IMalDBWrapper,              KeptService::MalDBWrapper,              &NewServiceWithHost<CMalDBWrapper>},
    {&IID_IQuarantineManager,         KeptService::QuarantineManager,         &NewServiceWithHost<CQuarantineManager>},
    {&IID_ISpeedySQLQueryBuilder,     KeptService::None,                      &NewService<CSpeedySQLQueryBuilder>},
    {&IID_ISandBoxManager,            KeptService::SandBoxManager,            &NewServiceWithHost<CSandBoxManager>},
    {&IID_IFilterDriverManager,       KeptService::FilterDriverManager,       &NewService<CFilterDriverManager>},
    {&IID_ILoggingManager,            KeptService::LoggingManager,            &NewServiceWithHost<CLoggingManager>},
    {&IID_IPathCompressionTree,       KeptService::None,                      &NewService<CPathCompressionTree>},
    {&IID_IStartupList,               KeptService::StartupList,               &NewServiceWithHost<CStartupList>},
    {&IID_IBHOList,                   KeptService::BHOList,                   &NewServiceWithHost<CBHOList>},
    {&IID_IAppPathManager,            KeptService::AppPathManager,            &NewService<CAppPathManager>},
    {&IID_IMalwareStatsDB,            KeptService::MalwareStatsDB,            &NewServiceWithHost<CMalwareStatsDB>},
    {&IID_IScheduleManager,           KeptService::ScheduleManager,           &NewService<CScheduleManager>},
    {&IID_IStorageSink,               KeptService::StorageSink,               &NewServiceWithHost<CStorageSink>},
};
// clang-format on
} // namespace

// Returns a view of kServices, a static array, so the span stays valid for the whole run and
// always has 25 rows. Each row pairs an interface id with the slot that keeps its object
// (KeptService::None for a new object on every request) and with the creator that makes it.
// NewServiceWithHost passes the host to the class's constructor, while NewService ignores it. No
// creator here is null. The 15 rows that name a slot each name a different one, which covers every
// KeptService before Count, although the table's order differs from the slots' release order.
std::span<const UtilityServiceRow> UtilityServiceTable()
{
    // The array converts to a span over the table itself, with its length taken from the array
    // type, so no rows are copied and adding a row needs no other change here.
    return kServices;
}
