// The Authenticode signature of a PE file, checked with OpenSSL.
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <mutex>

#include "platform/crypto_private.h"
#include "platform/debug.h"
#include "platform/pe.h"
#include "platform/pe_private.h"
#include "platform/text.h"

namespace platform::pe {

namespace {

// Guards g_caFile and g_caFolder: SetTrustStore writes both and MakeStore copies both under it, so
// a check on another thread gets either the old pair or the new pair, never one of each.
std::mutex g_storeLock;
std::string g_caFile;
std::string g_caFolder;

// SPC_INDIRECT_DATA_OBJID: the content type of an Authenticode signature.
constexpr char kIndirectDataOid[] = "1.3.6.1.4.1.311.2.1.4";
// Compared with the 16-bit wCertificateType at offset 6 of the first WIN_CERTIFICATE, whose 8-byte
// header is dwLength (4 bytes), wRevision (2) and wCertificateType (2).
constexpr std::uint16_t kPkcsSignedData = 2; // WIN_CERT_TYPE_PKCS_SIGNED_DATA

// libcrypto, opened by the first check (see crypto_private.h).
const crypto::Api& C()
{
    // Every OpenSSL call goes through this table; Verify checks its loaded flag before the first
    // call that parses signature data.
    return crypto::Lib();
}

using Pkcs7Ptr = std::unique_ptr<PKCS7, decltype([](PKCS7* p) { C().PKCS7_free(p); })>;
using StorePtr = std::unique_ptr<X509_STORE, decltype([](X509_STORE* s) { C().X509_STORE_free(s); })>;
using BioPtr = std::unique_ptr<BIO, decltype([](BIO* b) { C().BIO_free(b); })>;
using ObjectPtr = std::unique_ptr<ASN1_OBJECT, decltype([](ASN1_OBJECT* o) { C().ASN1_OBJECT_free(o); })>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype([](EVP_MD_CTX* c) { C().EVP_MD_CTX_free(c); })>;

// One DER element: where its content starts and how long it is.
struct Der {
    const unsigned char* content = nullptr;
    long length = 0;
    // Only the tag number; the class that ASN1_get_object reports is dropped.
    int tag = 0;
    const unsigned char* next = nullptr; // the element after this one
};

// Example: the bytes 30 03 02 01 05 give tag 16 (SEQUENCE), length 3, content at at+2 and next at
// at+5.
bool ReadDer(const unsigned char* at, const unsigned char* end, Der& out)
{
    if (at >= end)
        return false;
    const unsigned char* p = at;
    long length = 0;
    int tag = 0, cls = 0;
    // Passing end - at as the limit keeps the header parse inside the buffer; p is moved past the
    // tag and length octets.
    const int flags = C().ASN1_get_object(&p, &length, &tag, &cls, end - at);
    if (flags & 0x80) // an error, or an indefinite length we do not accept
        return false;
    // Content must end by end, so content + length and next never point past the buffer.
    if (length < 0 || length > end - p)
        return false;
    out = {p, length, tag, p + length};
    return true;
}

// The digest algorithm and value of SpcIndirectDataContent:
//   SEQUENCE { data SpcAttributeTypeAndOptionalValue,
//              messageDigest SEQUENCE { AlgorithmIdentifier, OCTET STRING } }
bool ReadIndirectDigest(const unsigned char* content, long length, const EVP_MD*& md, std::string& digest)
{
    // Only the first element (data) is checked as a SEQUENCE; its contents are not read, and the
    // walk moves straight on to messageDigest.
    const unsigned char* end = content + length;
    Der data, info, algorithm, oid, value;
    if (!ReadDer(content, end, data) || data.tag != V_ASN1_SEQUENCE)
        return false;
    if (!ReadDer(data.next, end, info) || info.tag != V_ASN1_SEQUENCE)
        return false;
    // The algorithm and the value are both read within messageDigest, so neither can come from
    // bytes after it.
    const unsigned char* infoEnd = info.content + info.length;
    if (!ReadDer(info.content, infoEnd, algorithm) || algorithm.tag != V_ASN1_SEQUENCE)
        return false;
    if (!ReadDer(algorithm.content, algorithm.content + algorithm.length, oid) || oid.tag != V_ASN1_OBJECT)
        return false;
    const unsigned char* p = algorithm.content;
    // d2i_ASN1_OBJECT needs the whole element, tag and length included, so it gets the bytes from
    // the AlgorithmIdentifier's start to the OID's end; ReadDer has already shown that the OID is
    // that first element.
    ObjectPtr object(C().d2i_ASN1_OBJECT(nullptr, &p, oid.next - algorithm.content));
    if (!object)
        return false;
    // The digest is looked up through the OID's short name, so only algorithms this libcrypto
    // knows by name are accepted.
    md = C().EVP_get_digestbyname(C().OBJ_nid2sn(C().OBJ_obj2nid(object.get())));
    if (!md)
        return false;
    // Any parameters inside the AlgorithmIdentifier are not read; the digest value is the element
    // after the whole AlgorithmIdentifier.
    if (!ReadDer(algorithm.next, infoEnd, value) || value.tag != V_ASN1_OCTET_STRING)
        return false;
    digest.assign(reinterpret_cast<const char*>(value.content), static_cast<std::size_t>(value.length));
    return true;
}

// The image digest: every byte before the certificate table except the
// CheckSum field and the certificate table's directory entry.
bool ImageDigest(const detail::Image& image, std::size_t tableOffset, const EVP_MD* md, std::string& out)
{
    // Example: CheckSum at 216, the directory entry at 280 and the table at 5000 hash bytes
    // [0,216), [220,280) and [288,5000).
    const std::size_t skips[2][2] = {{image.checksumOffset, 4}, {image.certDirectoryOffset, 8}};
    // These checks keep every length passed to EVP_DigestUpdate non-negative: the two skips in
    // file order, both ending before the table.
    if (image.certDirectoryOffset == 0 || image.checksumOffset >= image.certDirectoryOffset ||
        image.certDirectoryOffset + 8 > tableOffset)
        return false;
    MdCtxPtr ctx(C().EVP_MD_CTX_new());
    if (!ctx || C().EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        return false;
    std::size_t from = 0;
    for (const auto& skip : skips) {
        C().EVP_DigestUpdate(ctx.get(), image.bytes.data() + from, skip[0] - from);
        from = skip[0] + skip[1];
    }
    C().EVP_DigestUpdate(ctx.get(), image.bytes.data() + from, tableOffset - from);
    // EVP_MAX_MD_SIZE holds the output of any digest.
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (C().EVP_DigestFinal_ex(ctx.get(), value, &length) != 1)
        return false;
    out.assign(reinterpret_cast<const char*>(value), length);
    return true;
}

// CERT_NAME_SIMPLE_DISPLAY_TYPE: the first of common name, organisational
// unit, organisation and e-mail address that the name holds.
std::wstring SimpleDisplayName(const X509_NAME* name)
{
    // The first kind present in this order wins, and only the first entry of that kind is used,
    // because the search starts after -1.
    for (int nid :
         {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
        const int index = C().X509_NAME_get_index_by_NID(name, nid, -1);
        if (index < 0)
            continue;
        const ASN1_STRING* data = C().X509_NAME_ENTRY_get_data(C().X509_NAME_get_entry(name, index));
        unsigned char* utf8 = nullptr;
        // The conversion allocates; a negative length means it failed, and the next kind is tried.
        const int length = C().ASN1_STRING_to_UTF8(&utf8, data);
        if (length < 0)
            continue;
        std::wstring result = text::FromUtf8(std::string_view(reinterpret_cast<char*>(utf8), length));
        // Freed only after the text has been copied into the wide string.
        C().CRYPTO_free(utf8, OPENSSL_FILE, OPENSSL_LINE);
        return result;
    }
    // Empty when none of the four kinds gives text.
    return {};
}

StorePtr MakeStore()
{
    // A new store is built for each check, so a SetTrustStore call takes effect at the next check.
    StorePtr store(C().X509_STORE_new());
    if (!store)
        return nullptr;
    std::string file, folder;
    {
        std::lock_guard lock(g_storeLock);
        file = g_caFile;
        folder = g_caFolder;
    }
    // When neither a file nor a folder is set, OpenSSL's default locations are used; otherwise
    // only the given ones are loaded, with null passed for an empty one.
    bool loaded = (file.empty() && folder.empty())
                      ? C().X509_STORE_set_default_paths(store.get()) == 1
                      : C().X509_STORE_load_locations(store.get(), file.empty() ? nullptr : file.c_str(),
                                                      folder.empty() ? nullptr : folder.c_str()) == 1;
    // A store that fails to load makes the whole check fail, rather than checking against an empty
    // store.
    if (!loaded)
        return nullptr;
    // The code-signing use is checked on the signer below; the chain itself is
    // checked for any purpose (the S/MIME default would ask for e-mail use).
    C().X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
    return store;
}

bool Verify(std::wstring_view windowsPath, SignerInfo& out)
{
    std::string bytes;
    detail::Image image;
    // Parse takes ownership of the bytes; image.bytes holds them from here on.
    if (!detail::ReadFile(windowsPath, bytes) || !image.Parse(std::move(bytes)))
        return false;
    // A directory table with fewer than five entries has no certificate entry.
    if (image.directories.size() <= detail::kCertificateDirectory)
        return false;
    const detail::DataDirectory table = image.directories[detail::kCertificateDirectory];
    const std::string& b = image.bytes;
    // The table must close the file: bytes after it would be covered by no
    // digest at all.
    if (table.size < 8 || table.address == 0 || std::size_t(table.address) + table.size != b.size())
        return false;
    // Only the first WIN_CERTIFICATE is read. Example: a table at 0x5000 with dwLength 0x19F8
    // gives 0x19F0 bytes of DER at 0x5008.
    const std::uint32_t length = detail::U32(b, table.address);
    if (length < 8 || length > table.size || detail::U16(b, table.address + 6) != kPkcsSignedData)
        return false;

    // A signature that cannot be checked is not taken as a good one.
    if (!C().loaded) {
        debug::Output(L"signature of " + std::wstring(windowsPath) + L" not checked: " +
                      text::FromUtf8(C().error));
        return false;
    }
    const unsigned char* der = reinterpret_cast<const unsigned char*>(b.data()) + table.address + 8;
    // The parse is bounded by dwLength minus the header, so any padding after the entry is not
    // read.
    Pkcs7Ptr p7(C().d2i_PKCS7(nullptr, &der, length - 8));
    if (!p7 || C().OBJ_obj2nid(p7->type) != NID_pkcs7_signed)
        return false;
    // The signed content inside the SignedData, whose type must be the Authenticode one.
    PKCS7* contents = p7->d.sign->contents;
    // Passing 1 to OBJ_obj2txt gives the dotted numeric form, never a name; a text longer than the
    // buffer is cut off and so cannot match.
    char oid[64] = {};
    if (!contents || !contents->type || C().OBJ_obj2txt(oid, sizeof oid, contents->type, 1) <= 0 ||
        std::string_view(oid) != kIndirectDataOid)
        return false;
    // Content of a type OpenSSL does not parse is kept as a generic ASN1_TYPE in d.other, and here
    // it must be a SEQUENCE.
    if (!contents->d.other || contents->d.other->type != V_ASN1_SEQUENCE)
        return false;
    // This string holds the whole encoding, tag and length included, so ReadDer is needed once
    // more to reach the content octets.
    const ASN1_STRING* sequence = contents->d.other->value.sequence;
    const unsigned char* seqStart = C().ASN1_STRING_get0_data(sequence);
    Der indirect;
    if (!ReadDer(seqStart, seqStart + C().ASN1_STRING_length(sequence), indirect) ||
        indirect.tag != V_ASN1_SEQUENCE)
        return false;

    const EVP_MD* md = nullptr;
    std::string expected, actual;
    if (!ReadIndirectDigest(indirect.content, indirect.length, md, expected))
        return false;
    // The hash is checked before any certificate work, so a changed image fails even when its
    // signature is valid.
    if (!ImageDigest(image, table.address, md, actual) || actual != expected)
        return false;

    StorePtr store = MakeStore();
    if (!store)
        return false;
    // The signed attributes' message digest covers the indirect data's
    // content octets, without its own tag and length.
    BioPtr content(C().BIO_new_mem_buf(indirect.content, static_cast<int>(indirect.length)));
    // PKCS7_verify checks the signature and the signed attributes over these octets, and the chain
    // against the store; PKCS7_BINARY keeps the content from being translated as text.
    if (!content ||
        C().PKCS7_verify(p7.get(), nullptr, store.get(), content.get(), nullptr, PKCS7_BINARY) != 1)
        return false;

    // The stack belongs to the caller and only it is freed; the certificates in it stay owned by
    // p7, which outlives every use of signer.
    STACK_OF(X509)* signers = C().PKCS7_get0_signers(p7.get(), nullptr, 0);
    auto* stack = reinterpret_cast<OPENSSL_STACK*>(signers);
    if (!signers || C().OPENSSL_sk_num(stack) < 1) {
        C().OPENSSL_sk_free(stack);
        return false;
    }
    // Only the first signer is examined.
    X509* signer = static_cast<X509*>(C().OPENSSL_sk_value(stack, 0));
    // A certificate without an extended key usage extension is accepted; one that has it must list
    // code signing.
    const bool codeSigning = !(C().X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) ||
                             (C().X509_get_extended_key_usage(signer) & XKU_CODE_SIGN);
    // The names are taken before the stack is freed.
    SignerInfo info{SimpleDisplayName(C().X509_get_issuer_name(signer)),
                    SimpleDisplayName(C().X509_get_subject_name(signer))};
    C().OPENSSL_sk_free(stack);
    // Checked after the free, so the stack is released on this path too.
    if (!codeSigning)
        return false;
    out = std::move(info);
    return true;
}

} // namespace

// Two empty strings bring back OpenSSL's default locations.
void SetTrustStore(const std::string& caFile, const std::string& caFolder)
{
    std::lock_guard lock(g_storeLock);
    g_caFile = caFile;
    g_caFolder = caFolder;
}

bool VerifySignature(std::wstring_view windowsPath, SignerInfo& out)
{
    // Any exception on the way reports the file as not verified rather than leaving this function.
    try {
        return Verify(windowsPath, out);
    } catch (...) {
        return false;
    }
}

} // namespace platform::pe
