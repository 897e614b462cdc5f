/*
 * Opens libcrypto at run time and fills the Api table with its function pointers. Lib loads the
 * library once, on its first call, and every later caller gets the same table. Load looks up each
 * entry by its own symbol name. If the library cannot be opened, or any one name is missing, the
 * table comes back with loaded false and an error text giving the cause. In the second case the
 * handle is closed first.
 */
#include "platform/crypto_private.h"

#include <dlfcn.h>

#include <type_traits>

namespace platform::crypto {

namespace {

Api Load(const char* soname)
{
    Api api;
    void* lib = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
        const char* why = ::dlerror();
        api.error = std::string("libcrypto could not be loaded: ") + (why ? why : "not found");
        return api;
    }
    const char* missing = nullptr;
    // bind casts the dlsym result to the exact pointer type of the field it writes. It records
    // only the first missing name, so the error text names one symbol even when several are
    // absent.
    auto bind = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
        if (fn == nullptr && missing == nullptr)
            missing = name;
    };
// The macro uses one token both as the field and as its quoted symbol name, so a field and the
// symbol it is looked up by cannot drift apart.
#define TAVLO_BIND(name) bind(api.name, #name)
    TAVLO_BIND(ASN1_get_object);
    TAVLO_BIND(ASN1_OBJECT_free);
    TAVLO_BIND(ASN1_STRING_get0_data);
    TAVLO_BIND(ASN1_STRING_length);
    TAVLO_BIND(ASN1_STRING_to_UTF8);
    TAVLO_BIND(BIO_free);
    TAVLO_BIND(BIO_new_mem_buf);
    TAVLO_BIND(CRYPTO_free);
    TAVLO_BIND(d2i_ASN1_OBJECT);
    TAVLO_BIND(d2i_PKCS7);
    TAVLO_BIND(EVP_Digest);
    TAVLO_BIND(EVP_DigestFinal_ex);
    TAVLO_BIND(EVP_DigestInit_ex);
    TAVLO_BIND(EVP_DigestUpdate);
    TAVLO_BIND(EVP_get_digestbyname);
    TAVLO_BIND(EVP_MD_CTX_free);
    TAVLO_BIND(EVP_MD_CTX_new);
    TAVLO_BIND(EVP_sha256);
    TAVLO_BIND(OBJ_nid2sn);
    TAVLO_BIND(OBJ_obj2nid);
    TAVLO_BIND(OBJ_obj2txt);
    TAVLO_BIND(OPENSSL_sk_free);
    TAVLO_BIND(OPENSSL_sk_num);
    TAVLO_BIND(OPENSSL_sk_value);
    TAVLO_BIND(PKCS7_free);
    TAVLO_BIND(PKCS7_get0_signers);
    TAVLO_BIND(PKCS7_verify);
    TAVLO_BIND(X509_get_extended_key_usage);
    TAVLO_BIND(X509_get_extension_flags);
    TAVLO_BIND(X509_get_issuer_name);
    TAVLO_BIND(X509_get_subject_name);
    TAVLO_BIND(X509_NAME_ENTRY_get_data);
    TAVLO_BIND(X509_NAME_get_entry);
    TAVLO_BIND(X509_NAME_get_index_by_NID);
    TAVLO_BIND(X509_STORE_free);
    TAVLO_BIND(X509_STORE_load_locations);
    TAVLO_BIND(X509_STORE_new);
    TAVLO_BIND(X509_STORE_set_default_paths);
    TAVLO_BIND(X509_STORE_set_purpose);
#undef TAVLO_BIND
    if (missing != nullptr) {
        ::dlclose(lib);
        // A fresh table is returned so that no pointer resolved from the now-closed library
        // survives in the result.
        Api failed;
        failed.error = std::string("libcrypto could not be used: ") + soname + " lacks " + missing;
        return failed;
    }
    api.loaded = true;
    // Never closed: the objects it hands out may live as long as the process.
    return api;
}

} // namespace

const Api& Lib()
{
    // Static initialisation runs once even with concurrent first callers. A failed load is kept as
    // well, so it is never retried in this process.
    static const Api api = Load("libcrypto.so.3");
    return api;
}

} // namespace platform::crypto
