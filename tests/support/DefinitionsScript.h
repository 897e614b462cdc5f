// DefinitionsScript.h - builds a malware-definitions script (the SQL text that
// IMalDBWrapper::ExecSql runs) from rows a test names: malware entries, the
// specialists that detect them, and file, registry-key, registry-value and
// hosts-file definitions. Texts are quoted as SQL literals; the tables are
// created as the definitions database holds them.
//
// Header-only; include it as "tests/support/DefinitionsScript.h".
//
//     DefinitionsScript defs;
//     const int evil = defs.Malware("Trojan.Test", 3);
//     const int join = defs.Join(evil, kFileSpecialistGuid);
//     defs.File(join, "%windir%", "evil.exe", Md5Of(bytes), bytes.size());
//     db->ExecSql(defs.Sql().c_str());
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <string>

namespace testsupport {

// The Adler-32 (RFC 1950) of a file's first min(size, 1024) bytes, as the
// signature manager and the MalFiles rows hold it.
inline std::int64_t Adler32(const std::string& bytes)
{
    std::uint32_t a = 1, b = 0;
    for (std::size_t i = 0; i < bytes.size() && i < 1024; ++i) {
        a = (a + std::uint8_t(bytes[i])) % 65521;
        b = (b + a) % 65521;
    }
    return std::int64_t((b << 16) | a);
}

// A file's bytes 0..3 as a big-endian number.
inline std::int64_t First4(const std::string& bytes)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v = (v << 8) | std::uint8_t(bytes.at(i));
    return std::int64_t(v);
}

class DefinitionsScript {
public:
    // A Malware row; returns its MalwareID.
    int Malware(const std::string& name, int threatLevel = 1, int removeByDefault = 1)
    {
        const int id = ++m_malware;
        m_rows << "INSERT INTO Malware VALUES(" << id << "," << Quote(name) << "," << threatLevel << ","
               << removeByDefault << ");\n";
        return id;
    }

    // A MalSpecJoin row tying the malware to a specialist (its class id as
    // 36 characters, no braces; the Specialist row is made once); returns
    // the MalSpecJoinId.
    int Join(int malwareId, const std::string& specialistGuid)
    {
        auto it = m_specialists.find(specialistGuid);
        if (it == m_specialists.end()) {
            it = m_specialists.emplace(specialistGuid, int(m_specialists.size()) + 10).first;
            m_rows << "INSERT INTO Specialist VALUES(" << it->second << "," << Quote(specialistGuid)
                   << ");\n";
        }
        const int id = ++m_join + 100;
        m_rows << "INSERT INTO MalSpecJoin VALUES(" << id << "," << it->second << "," << malwareId << ");\n";
        return id;
    }

    // A MalFiles row; `md5` 32 hexadecimal digits (or any text a test wants
    // to see refused); adler and first4 as the signature manager computes
    // them. Returns the MalFileId.
    int File(int join, const std::string& path, const std::string& name, const std::string& md5,
             std::int64_t size, std::int64_t adler = 0, std::int64_t first4 = 0)
    {
        const int id = ++m_file;
        m_rows << "INSERT INTO MalFiles VALUES(" << id << "," << Quote(path) << "," << Quote(md5) << ","
               << size << "," << Quote(name) << "," << adler << "," << first4 << "," << join << "," << id
               << ");\n";
        return id;
    }

    // A MalRegKeys row (SectionID: 2 HKEY_CURRENT_USER, 3 HKEY_LOCAL_MACHINE,
    // 4 HKEY_USERS); returns its MalRegKeyID.
    int Key(int join, const std::string& keyPath, int sectionId)
    {
        const int id = ++m_key;
        m_rows << "INSERT INTO MalRegKeys VALUES(" << id << "," << Quote(keyPath) << "," << sectionId << ","
               << join << "," << id << ");\n";
        return id;
    }

    // A MalRegValues row below a key row; empty texts are stored as ''.
    int Value(int join, int keyId, const std::string& name, const std::string& goodData,
              const std::string& hijackedData)
    {
        const int id = ++m_value;
        m_rows << "INSERT INTO MalRegValues VALUES(" << id << "," << keyId << "," << Quote(name) << ","
               << Quote(goodData) << "," << Quote(hijackedData) << "," << join << "," << id << ");\n";
        return id;
    }

    int HostsLine(int join, const std::string& lhs, const std::string& rhs)
    {
        const int id = ++m_hosts;
        m_rows << "INSERT INTO MalHostFiles VALUES(" << id << "," << Quote(lhs) << "," << Quote(rhs) << ","
               << join << ");\n";
        return id;
    }

    // The whole script: the tables, then the rows in the order they were named.
    std::string Sql() const
    {
        return "BEGIN TRANSACTION;\n"
               "CREATE TABLE DBInfo(version INTEGER, lastUpdate TEXT);\n"
               "INSERT INTO DBInfo VALUES(1,'12/01/2026 10:00:00');\n"
               "CREATE TABLE Malware(MalwareID INTEGER PRIMARY KEY, Name TEXT, ThreatLevel INTEGER, "
               "RemoveByDefault INTEGER);\n"
               "CREATE TABLE Specialist(SpecialistId INTEGER PRIMARY KEY, GUID TEXT);\n"
               "CREATE TABLE MalSpecJoin(MalSpecJoinId INTEGER PRIMARY KEY, SpecialistId INTEGER, "
               "MalwareId INTEGER);\n"
               "CREATE TABLE MalFiles(MalFileId INTEGER PRIMARY KEY, Path TEXT, MD5 TEXT, FileSize INTEGER, "
               "Name TEXT, Adler INTEGER, First4Bytes INTEGER, MalSpecJoinId INTEGER, MalDataID INTEGER);\n"
               "CREATE INDEX idxMalFilesMD5 ON MalFiles(MD5);\n"
               "CREATE TABLE MalRegKeys(MalRegKeyID INTEGER PRIMARY KEY, KeyPath TEXT, SectionID INTEGER, "
               "MalSpecJoinID INTEGER, MalDataID INTEGER);\n"
               "CREATE TABLE MalRegValues(MalRegValueID INTEGER PRIMARY KEY, MalRegKeyID INTEGER, ValueName "
               "TEXT, "
               "GoodData TEXT, HijackedData TEXT, MalSpecJoinID INTEGER, MalDataID INTEGER);\n"
               "CREATE TABLE MalHostFiles(MalHostFileID INTEGER PRIMARY KEY, LHS TEXT, RHS TEXT, "
               "MalSpecJoinID INTEGER);\n"
               "CREATE TABLE LSPURLs(LSPURL TEXT);\n" +
               m_rows.str() + "COMMIT;\n";
    }

    static std::string Quote(const std::string& text)
    {
        std::string out = "'";
        for (const char c : text) {
            out.push_back(c);
            if (c == '\'')
                out.push_back('\'');
        }
        return out + "'";
    }

private:
    std::ostringstream m_rows;
    std::map<std::string, int> m_specialists;
    int m_malware = 0;
    int m_join = 0;
    int m_file = 0;
    int m_key = 0;
    int m_value = 0;
    int m_hosts = 0;
};

// `levels` WITH clauses in one INSERT into LSPURLs, each naming the one
// before twice: under a kilobyte of text (22 levels: 961 bytes) that the
// database engine compiles into gigabytes, twice as many for each clause
// more, with no recursion and before any step runs.
inline std::string WithChainStatement(int levels)
{
    std::string sql = "INSERT INTO LSPURLs WITH c0(x) AS (SELECT 'x')";
    for (int i = 1; i <= levels; ++i) {
        const std::string before = "c" + std::to_string(i - 1);
        sql += ", c" + std::to_string(i) + "(x) AS (SELECT a.x FROM " + before + " a, " + before + " b)";
    }
    return sql + " SELECT x FROM c" + std::to_string(levels) + ";\n";
}

} // namespace testsupport
