#include "desktop/gtk/request_body.hpp"

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "base/glib_ptr.hpp"
#include "desktop/ipc_request.hpp"

namespace tolvek::desktop {
namespace {

// Large enough that a body of the largest size takes a few hundred turns of the loop, small enough
// that copying one chunk never holds the loop up noticeably.
constexpr std::size_t chunk_bytes = 128 * 1024;

struct BodyRead {
  base::glib::Object<GInputStream> stream;
  IpcBodyBuffer body;
  std::unique_ptr<char[]> chunk = std::make_unique<char[]>(chunk_bytes);
  BodyDone done;
};

void read_next(std::unique_ptr<BodyRead> read);

void on_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<BodyRead> read(static_cast<BodyRead*>(data));
  base::glib::ErrorOut error;
  const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, error.out());
  if (got < 0) return read->done(fail(std::string(ipc_body_unreadable_message)));
  if (got == 0) return read->done(read->body.release());
  if (Status taken = read->body.take(std::string_view(read->chunk.get(), static_cast<std::size_t>(got))); !taken)
    return read->done(fail(taken.error()));
  read_next(std::move(read));
}

void read_next(std::unique_ptr<BodyRead> read) {
  const std::size_t wanted = read->body.wanted(chunk_bytes);
  if (wanted == 0) return read->done(read->body.release());
  GInputStream* stream = read->stream.get();
  char* into = read->chunk.get();
  // Below the drawing of the windows: a chunk is read when the loop has nothing more urgent to do.
  g_input_stream_read_async(stream, into, wanted, G_PRIORITY_DEFAULT_IDLE, nullptr, on_chunk, read.release());
}

}  // namespace

void read_request_body(WebKitURISchemeRequest* request, std::size_t limit, BodyDone done) {
  auto read = std::make_unique<BodyRead>();
  read->stream.reset(webkit_uri_scheme_request_get_http_body(request));
  read->body = IpcBodyBuffer(limit);
  read->done = std::move(done);
  if (!read->stream) return read->done(std::string());
  read_next(std::move(read));
}

}  // namespace tolvek::desktop
