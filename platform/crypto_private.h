// crypto_private.h - libcrypto, opened on first use.
//
// The signature check, the download digests and the restore points' file
// digests are the only users of libcrypto in this library, and most programs
// that link it never reach them; loading libcrypto at the start of every
// program faulted in well over a megabyte of its relocated tables. Every
// call goes through the table below, so nothing here binds to the library
// at link time.
#pragma once

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>

namespace platform::crypto {

struct Api {
    bool loaded = false;
    std::string error; // why not, for the operation that needed it

    decltype(&::ASN1_get_object) ASN1_get_object = nullptr;
    decltype(&::ASN1_OBJECT_free) ASN1_OBJECT_free = nullptr;
    decltype(&::ASN1_STRING_get0_data) ASN1_STRING_get0_data = nullptr;
    decltype(&::ASN1_STRING_length) ASN1_STRING_length = nullptr;
    decltype(&::ASN1_STRING_to_UTF8) ASN1_STRING_to_UTF8 = nullptr;
    decltype(&::BIO_free) BIO_free = nullptr;
    decltype(&::BIO_new_mem_buf) BIO_new_mem_buf = nullptr;
    decltype(&::CRYPTO_free) CRYPTO_free = nullptr;
    decltype(&::d2i_ASN1_OBJECT) d2i_ASN1_OBJECT = nullptr;
    decltype(&::d2i_PKCS7) d2i_PKCS7 = nullptr;
    decltype(&::EVP_Digest) EVP_Digest = nullptr;
    decltype(&::EVP_DigestFinal_ex) EVP_DigestFinal_ex = nullptr;
    decltype(&::EVP_DigestInit_ex) EVP_DigestInit_ex = nullptr;
    decltype(&::EVP_DigestUpdate) EVP_DigestUpdate = nullptr;
    decltype(&::EVP_get_digestbyname) EVP_get_digestbyname = nullptr;
    decltype(&::EVP_MD_CTX_free) EVP_MD_CTX_free = nullptr;
    decltype(&::EVP_MD_CTX_new) EVP_MD_CTX_new = nullptr;
    decltype(&::EVP_sha256) EVP_sha256 = nullptr;
    decltype(&::OBJ_nid2sn) OBJ_nid2sn = nullptr;
    decltype(&::OBJ_obj2nid) OBJ_obj2nid = nullptr;
    decltype(&::OBJ_obj2txt) OBJ_obj2txt = nullptr;
    decltype(&::OPENSSL_sk_free) OPENSSL_sk_free = nullptr;
    decltype(&::OPENSSL_sk_num) OPENSSL_sk_num = nullptr;
    decltype(&::OPENSSL_sk_value) OPENSSL_sk_value = nullptr;
    decltype(&::PKCS7_free) PKCS7_free = nullptr;
    decltype(&::PKCS7_get0_signers) PKCS7_get0_signers = nullptr;
    decltype(&::PKCS7_verify) PKCS7_verify = nullptr;
    decltype(&::X509_get_extended_key_usage) X509_get_extended_key_usage = nullptr;
    decltype(&::X509_get_extension_flags) X509_get_extension_flags = nullptr;
    decltype(&::X509_get_issuer_name) X509_get_issuer_name = nullptr;
    decltype(&::X509_get_subject_name) X509_get_subject_name = nullptr;
    decltype(&::X509_NAME_ENTRY_get_data) X509_NAME_ENTRY_get_data = nullptr;
    decltype(&::X509_NAME_get_entry) X509_NAME_get_entry = nullptr;
    decltype(&::X509_NAME_get_index_by_NID) X509_NAME_get_index_by_NID = nullptr;
    decltype(&::X509_STORE_free) X509_STORE_free = nullptr;
    decltype(&::X509_STORE_load_locations) X509_STORE_load_locations = nullptr;
    decltype(&::X509_STORE_new) X509_STORE_new = nullptr;
    decltype(&::X509_STORE_set_default_paths) X509_STORE_set_default_paths = nullptr;
    decltype(&::X509_STORE_set_purpose) X509_STORE_set_purpose = nullptr;
};

// The library, opened by the first caller in the process and kept open.
const Api& Lib();

} // namespace platform::crypto
