// libzip, loaded on the first call of one of its functions rather than when the program starts.
//
// libzip brings libcrypto, whose thousands of symbol bindings the dynamic loader would otherwise
// perform on every start, also for the commands that never open an archive. The program is
// linked without libzip: each libzip function that the zip module calls is defined here under
// libzip's own name and forwards to the real one, looked up once.
//
// To call a libzip function not yet here, add its forwarder (the program does not link until
// then): copy one below, keeping the alphabetical order, with the name and the signature as
// <zip.h> declares them. The compiler refuses a signature that differs from the header's, and
// `decltype` types the looked-up address from the header too. The lookup sits in a function-local
// static, so a first call from several threads at once looks it up once; a missing library or
// function ends the run with exit code 127 (`host::dynlib::require`).
#include <zip.h>

#include "host/dynlib.hpp"

namespace {

template <typename Function>
Function* resolve(const char* name) {
  return quol::host::dynlib::function<Function>(QUOL_LIBZIP_SONAME, name);
}

}  // namespace

extern "C" {

int zip_close(zip_t* a0) {
  static auto* const real = resolve<decltype(::zip_close)>("zip_close");
  return real(a0);
}

void zip_discard(zip_t* a0) {
  static auto* const real = resolve<decltype(::zip_discard)>("zip_discard");
  real(a0);
}

void zip_error_clear(zip_t* a0) {
  static auto* const real = resolve<decltype(::zip_error_clear)>("zip_error_clear");
  real(a0);
}

void zip_error_fini(zip_error_t* a0) {
  static auto* const real = resolve<decltype(::zip_error_fini)>("zip_error_fini");
  real(a0);
}

void zip_error_init(zip_error_t* a0) {
  static auto* const real = resolve<decltype(::zip_error_init)>("zip_error_init");
  real(a0);
}

void zip_error_init_with_code(zip_error_t* a0, int a1) {
  static auto* const real =
      resolve<decltype(::zip_error_init_with_code)>("zip_error_init_with_code");
  real(a0, a1);
}

void zip_error_set(zip_error_t* _Nullable a0, int a1, int a2) {
  static auto* const real = resolve<decltype(::zip_error_set)>("zip_error_set");
  real(a0, a1, a2);
}

const char* zip_error_strerror(zip_error_t* a0) {
  static auto* const real = resolve<decltype(::zip_error_strerror)>("zip_error_strerror");
  return real(a0);
}

zip_int64_t zip_error_to_data(const zip_error_t* a0, void* a1, zip_uint64_t a2) {
  static auto* const real = resolve<decltype(::zip_error_to_data)>("zip_error_to_data");
  return real(a0, a1, a2);
}

int zip_fclose(zip_file_t* a0) {
  static auto* const real = resolve<decltype(::zip_fclose)>("zip_fclose");
  return real(a0);
}

zip_int64_t zip_file_add(zip_t* a0, const char* a1, zip_source_t* a2, zip_flags_t a3) {
  static auto* const real = resolve<decltype(::zip_file_add)>("zip_file_add");
  return real(a0, a1, a2, a3);
}

int zip_file_get_external_attributes(zip_t* a0, zip_uint64_t a1, zip_flags_t a2,
                                     zip_uint8_t* _Nullable a3, zip_uint32_t* _Nullable a4) {
  static auto* const real =
      resolve<decltype(::zip_file_get_external_attributes)>("zip_file_get_external_attributes");
  return real(a0, a1, a2, a3, a4);
}

int zip_file_set_dostime(zip_t* a0, zip_uint64_t a1, zip_uint16_t a2, zip_uint16_t a3,
                         zip_flags_t a4) {
  static auto* const real = resolve<decltype(::zip_file_set_dostime)>("zip_file_set_dostime");
  return real(a0, a1, a2, a3, a4);
}

int zip_file_set_external_attributes(zip_t* a0, zip_uint64_t a1, zip_flags_t a2, zip_uint8_t a3,
                                     zip_uint32_t a4) {
  static auto* const real =
      resolve<decltype(::zip_file_set_external_attributes)>("zip_file_set_external_attributes");
  return real(a0, a1, a2, a3, a4);
}

const char* zip_file_strerror(zip_file_t* a0) {
  static auto* const real = resolve<decltype(::zip_file_strerror)>("zip_file_strerror");
  return real(a0);
}

zip_file_t* _Nullable zip_fopen_index(zip_t* a0, zip_uint64_t a1, zip_flags_t a2) {
  static auto* const real = resolve<decltype(::zip_fopen_index)>("zip_fopen_index");
  return real(a0, a1, a2);
}

zip_int64_t zip_fread(zip_file_t* a0, void* a1, zip_uint64_t a2) {
  static auto* const real = resolve<decltype(::zip_fread)>("zip_fread");
  return real(a0, a1, a2);
}

const char* _Nullable zip_get_name(zip_t* a0, zip_uint64_t a1, zip_flags_t a2) {
  static auto* const real = resolve<decltype(::zip_get_name)>("zip_get_name");
  return real(a0, a1, a2);
}

zip_int64_t zip_get_num_entries(zip_t* a0, zip_flags_t a1) {
  static auto* const real = resolve<decltype(::zip_get_num_entries)>("zip_get_num_entries");
  return real(a0, a1);
}

zip_t* _Nullable zip_open_from_source(zip_source_t* a0, int a1, zip_error_t* _Nullable a2) {
  static auto* const real = resolve<decltype(::zip_open_from_source)>("zip_open_from_source");
  return real(a0, a1, a2);
}

int zip_set_file_compression(zip_t* a0, zip_uint64_t a1, zip_int32_t a2, zip_uint32_t a3) {
  static auto* const real =
      resolve<decltype(::zip_set_file_compression)>("zip_set_file_compression");
  return real(a0, a1, a2, a3);
}

zip_source_t* _Nullable zip_source_buffer(zip_t* a0, const void* _Nullable a1, zip_uint64_t a2,
                                          int a3) {
  static auto* const real = resolve<decltype(::zip_source_buffer)>("zip_source_buffer");
  return real(a0, a1, a2, a3);
}

zip_source_t* _Nullable zip_source_buffer_create(const void* _Nullable a0, zip_uint64_t a1, int a2,
                                                 zip_error_t* _Nullable a3) {
  static auto* const real =
      resolve<decltype(::zip_source_buffer_create)>("zip_source_buffer_create");
  return real(a0, a1, a2, a3);
}

void zip_source_free(zip_source_t* _Nullable a0) {
  static auto* const real = resolve<decltype(::zip_source_free)>("zip_source_free");
  real(a0);
}

zip_source_t* _Nullable zip_source_function(zip_t* a0, zip_source_callback a1, void* _Nullable a2) {
  static auto* const real = resolve<decltype(::zip_source_function)>("zip_source_function");
  return real(a0, a1, a2);
}

zip_source_t* _Nullable zip_source_function_create(zip_source_callback a0, void* _Nullable a1,
                                                   zip_error_t* _Nullable a2) {
  static auto* const real =
      resolve<decltype(::zip_source_function_create)>("zip_source_function_create");
  return real(a0, a1, a2);
}

zip_int64_t zip_source_seek_compute_offset(zip_uint64_t a0, zip_uint64_t a1, void* a2,
                                           zip_uint64_t a3, zip_error_t* _Nullable a4) {
  static auto* const real =
      resolve<decltype(::zip_source_seek_compute_offset)>("zip_source_seek_compute_offset");
  return real(a0, a1, a2, a3, a4);
}

int zip_stat_index(zip_t* a0, zip_uint64_t a1, zip_flags_t a2, zip_stat_t* a3) {
  static auto* const real = resolve<decltype(::zip_stat_index)>("zip_stat_index");
  return real(a0, a1, a2, a3);
}

void zip_stat_init(zip_stat_t* a0) {
  static auto* const real = resolve<decltype(::zip_stat_init)>("zip_stat_init");
  real(a0);
}

const char* zip_strerror(zip_t* a0) {
  static auto* const real = resolve<decltype(::zip_strerror)>("zip_strerror");
  return real(a0);
}

}  // extern "C"
