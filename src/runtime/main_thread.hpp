#pragma once
// Work for the main thread: posted into the default GLib main context, where the GTK main loop runs.
// post_to_main may be called from any thread; the function runs later, on the loop's thread, in
// posting order. run_on_main runs a function there and resumes the awaiting task with its result.

#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace tolvek::runtime {

void post_to_main(std::move_only_function<void()> work);

// True on the thread that owns the default main context (the one running the main loop).
bool on_main_thread();

// While it lives, the thread that made it owns the default main context, also between the
// iterations it runs by hand once the main loop has ended: it stays the main thread, and other
// threads still see a loop that will serve what they post (the windows are on screen until they
// go). Owns nothing when another thread has the context.
class MainContextHold {
 public:
  MainContextHold();
  ~MainContextHold();
  MainContextHold(const MainContextHold&) = delete;
  MainContextHold& operator=(const MainContextHold&) = delete;
  bool held() const { return held_; }

 private:
  bool held_ = false;
};

template <typename F>
auto run_on_main(F work) -> boost::asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
        [](auto handler, F work) {
          post_to_main([h = std::move(handler), work = std::move(work)]() mutable {
            work();
            auto ex = boost::asio::get_associated_executor(h);
            boost::asio::post(ex, std::move(h));
          });
        },
        boost::asio::use_awaitable, std::move(work));
  } else {
    co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(R)>(
        [](auto handler, F work) {
          post_to_main([h = std::move(handler), work = std::move(work)]() mutable {
            R value = work();
            auto ex = boost::asio::get_associated_executor(h);
            boost::asio::post(ex, boost::asio::append(std::move(h), std::move(value)));
          });
        },
        boost::asio::use_awaitable, std::move(work));
  }
}

}  // namespace tolvek::runtime
