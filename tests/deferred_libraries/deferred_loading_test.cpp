// libcurl, libcrypto and libzip loaded by the program on first use: nothing loads them before, a
// load begun ahead and the first calls meet, and the application library does not bring them in
// with itself, nor qpdf, which only the PDF text worker loads; an HTTP client made loads nothing. This program links none of them, so that what it has loaded is what the calls loaded.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <openssl/x509_vfy.h>
#include <zip.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "base/sha256.hpp"
#include "deferred_libraries/loading.hpp"
#include "http/client.hpp"
#include "runtime/runtime.hpp"
#include "support/paths.hpp"

namespace {

bool loaded(std::string_view library) {
  struct Search {
    std::string_view name;
    bool found = false;
  } search{library};
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        const std::string_view path = info->dlpi_name ? info->dlpi_name : "";
        if (path.ends_with("/" + std::string(s->name)) || path == s->name) s->found = true;
        return 0;
      },
      &search);
  return search.found;
}

class DeferredLoading : public ::testing::Test {
 protected:
  // Each check of what is loaded runs in a process of its own, started afresh.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Each library with a call that needs it.
struct FirstCall {
  const char* library;
  bool (*call)();
};

const FirstCall kFirstCalls[] = {
    {"libcurl.so.4",
     [] {
       CURL* easy = curl_easy_init();
       curl_easy_cleanup(easy);
       return easy != nullptr;
     }},
    {"libcrypto.so.3",
     [] {
       X509_STORE* store = X509_STORE_new();
       X509_STORE_free(store);
       return store != nullptr;
     }},
    // The digest opens it by itself.
    {"libcrypto.so.3", [] { return tolvek::base::sha256_hex("abc").starts_with("ba7816bf"); }},
    {"libzip.so.4",
     [] {
       zip_error_t error;
       zip_error_init(&error);
       zip_source_t* source = zip_source_buffer_create("", 0, 0, &error);
       zip_source_free(source);
       zip_error_fini(&error);
       return source != nullptr;
     }},
};

TEST_F(DeferredLoading, EachIsLoadedByItsFirstCallAndNotBefore) {
  for (const FirstCall& first : kFirstCalls) {
    SCOPED_TRACE(first.library);
    EXPECT_EXIT(
        {
          if (loaded(first.library)) std::_Exit(1);
          if (!first.call()) std::_Exit(2);
          std::_Exit(loaded(first.library) ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(DeferredLoading, LoadingAheadAndFirstCallsMeet) {
  EXPECT_EXIT(
      {
        tolvek::deferred_libraries::load_deferred_libraries_ahead();
        // Each call waits for the load begun ahead, or loads its library itself.
        for (const FirstCall& first : kFirstCalls)
          if (!first.call() || !loaded(first.library)) std::_Exit(1);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The program makes its clients while it starts, before it loads libcurl: a client loads it with its
// first transfer, not when it is made.
TEST_F(DeferredLoading, MakingAClientLoadsNothing) {
  EXPECT_EXIT(
      {
        tolvek::runtime::Runtime runtime({.workers = 1});
        const tolvek::http::Client client(runtime.worker_executor());
        std::_Exit(loaded("libcurl.so.4") ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(DeferredLoading, TheApplicationLibraryBringsNoneOfThemNorThePdfReader) {
  const std::string library = tolvek::test::build_dir() + "/libtolvek-app.so";
  EXPECT_EXIT(
      {
        if (!::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL)) std::_Exit(1);
        if (!loaded("libwebkit2gtk-4.1.so.0")) std::_Exit(2);  // the check looks at the right closure
        for (const FirstCall& first : kFirstCalls)
          if (loaded(first.library)) std::_Exit(3);
        std::_Exit(loaded("libqpdf.so.29") ? 4 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace

