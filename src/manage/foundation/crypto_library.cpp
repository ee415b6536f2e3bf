// libcrypto, loaded on the first call of one of its functions rather than when the program
// starts.
//
// libcrypto makes the dynamic loader bind thousands of symbols, and linked statically it brings
// tables of tens of thousands of pointers to relocate: either way every start would pay for it,
// also for the commands that never hash a file. The program is linked without libcrypto: each
// function that the hash module calls is defined here under libcrypto's own name and forwards to
// the real one, looked up once. libzip, opened the same way, shares the one libcrypto.
//
// To call a libcrypto function not yet here, add its forwarder (the program does not link until
// then): copy one below with the name and the signature as the OpenSSL header declares them,
// including that header above. The compiler refuses a signature that differs from the header's,
// and `decltype` types the looked-up address from the header too. A name that the header makes a
// macro (EVP_MD_CTX_create and the like) is forwarded under the function it expands to. The lookup
// sits in a function-local static, so a first call from several threads at once looks it up once;
// a missing library or function ends the run with exit code 127 (`host::dynlib::require`).
#include <openssl/evp.h>

#include "host/dynlib.hpp"

namespace {

template <typename Function>
Function* resolve(const char* name) {
  return quol::host::dynlib::function<Function>(QUOL_LIBCRYPTO_SONAME, name);
}

}  // namespace

extern "C" {

EVP_MD_CTX* EVP_MD_CTX_new() {
  static auto* const real = resolve<decltype(::EVP_MD_CTX_new)>("EVP_MD_CTX_new");
  return real();
}

void EVP_MD_CTX_free(EVP_MD_CTX* ctx) {
  static auto* const real = resolve<decltype(::EVP_MD_CTX_free)>("EVP_MD_CTX_free");
  real(ctx);
}

const EVP_MD* EVP_sha256() {
  static auto* const real = resolve<decltype(::EVP_sha256)>("EVP_sha256");
  return real();
}

int EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* impl) {
  static auto* const real = resolve<decltype(::EVP_DigestInit_ex)>("EVP_DigestInit_ex");
  return real(ctx, type, impl);
}

int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* data, size_t count) {
  static auto* const real = resolve<decltype(::EVP_DigestUpdate)>("EVP_DigestUpdate");
  return real(ctx, data, count);
}

int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* size) {
  static auto* const real = resolve<decltype(::EVP_DigestFinal_ex)>("EVP_DigestFinal_ex");
  return real(ctx, md, size);
}

}  // extern "C"
