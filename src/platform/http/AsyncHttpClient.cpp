// libcurl's multi interface on asio: curl names the sockets and the time-out it waits for, the strand
// waits on them with the io_context's reactor and hands each readiness back to curl.
#include "platform/http/AsyncHttpClient.h"

#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/http/CurlTransfer.h"

namespace qv::platform::http {

using namespace detail;

struct AsyncHttpClient::Driver : std::enable_shared_from_this<Driver> {
  // One socket curl asked to have watched, and which waits are armed on it.
  struct Socket {
    explicit Socket(const asio::strand<asio::any_io_executor>& strand) : descriptor(strand) {}
    asio::posix::stream_descriptor descriptor;
    int wanted = 0;
    bool readArmed = false;
    bool writeArmed = false;
    bool removed = false;
  };
  struct Running {
    HttpRequest request;
    Easy easy;
    HeaderList headers;
    Transfer transfer;
    Done done;
    std::optional<std::stop_callback<std::function<void()>>> onStop;
  };

  Driver(const asio::any_io_executor& executor, HttpClientOptions options)
      : strand(asio::make_strand(executor)), timer(strand), watchdog(strand), options(std::move(options)) {}

  // curl and the TLS library beneath it are set up on the first transfer, not when a client is made at
  // the agent's start.
  void makeMulti() {
    if (!curl().loaded()) return;
    multi = curl().multi_init();
    curl().multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Driver::onSocket);
    curl().multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl().multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Driver::onTimer);
    curl().multi_setopt(multi, CURLMOPT_TIMERDATA, this);
  }

  ~Driver() {
    for (auto& [handle, running] : transfers) curl().multi_remove_handle(multi, handle);
    transfers.clear();
    // The descriptors are curl's: let go of them without closing.
    for (auto& [fd, socket] : sockets) {
      socket->removed = true;
      (void)socket->descriptor.release();
    }
    sockets.clear();
    pool.clear();
    if (multi) curl().multi_cleanup(multi);
  }

  static int onSocket(CURL*, curl_socket_t fd, int what, void* context, void*) {
    auto& self = *static_cast<Driver*>(context);
    if (what == CURL_POLL_REMOVE) {
      if (const auto found = self.sockets.find(fd); found != self.sockets.end()) {
        found->second->removed = true;
        (void)found->second->descriptor.release();
        self.sockets.erase(found);
      }
      return 0;
    }
    auto& socket = self.sockets[fd];
    if (!socket) {
      socket = std::make_shared<Socket>(self.strand);
      asio::error_code ignored;
      socket->descriptor.assign(fd, ignored);
    }
    socket->wanted = what;
    self.arm(fd, socket);
    return 0;
  }

  static int onTimer(CURLM*, long milliseconds, void* context) {
    auto& self = *static_cast<Driver*>(context);
    self.timer.cancel();
    if (milliseconds < 0) return 0;
    self.timer.expires_after(std::chrono::milliseconds(milliseconds));
    self.timer.async_wait([weak = self.weak_from_this()](const asio::error_code& error) {
      if (error) return;
      if (auto driver = weak.lock()) driver->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  void arm(curl_socket_t fd, const std::shared_ptr<Socket>& socket) {
    const auto wait = [&](asio::posix::stream_descriptor::wait_type type, bool& armed, int flag) {
      armed = true;
      socket->descriptor.async_wait(type, [weak = weak_from_this(), socket, fd, flag](const asio::error_code& error) {
        (flag == CURL_CSELECT_IN ? socket->readArmed : socket->writeArmed) = false;
        if (error || socket->removed) return;
        auto driver = weak.lock();
        if (!driver) return;
        driver->act(fd, flag);
        if (!socket->removed) driver->arm(fd, socket);
      });
    };
    if ((socket->wanted & CURL_POLL_IN) && !socket->readArmed)
      wait(asio::posix::stream_descriptor::wait_read, socket->readArmed, CURL_CSELECT_IN);
    if ((socket->wanted & CURL_POLL_OUT) && !socket->writeArmed)
      wait(asio::posix::stream_descriptor::wait_write, socket->writeArmed, CURL_CSELECT_OUT);
  }

  void act(curl_socket_t fd, int flags) {
    int running = 0;
    curl().multi_socket_action(multi, fd, flags, &running);
    collect();
  }

  // Hands every finished transfer its answer.
  void collect() {
    int left = 0;
    while (CURLMsg* message = curl().multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      finish(message->easy_handle, message->data.result);
    }
  }

  void finish(CURL* handle, CURLcode code) {
    const auto found = transfers.find(handle);
    if (found == transfers.end()) return;
    auto running = std::move(found->second);
    transfers.erase(found);
    long status = 0;
    curl().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl().multi_remove_handle(multi, handle);
    curl().easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    auto answer = outcome(code, status, running->transfer, running->request);
    running->onStop.reset();
    pool.push_back(std::move(running->easy));
    running->done(std::move(answer));
  }

  // The context is ending: transfers still running are let go, their `done` destroyed and never called, as
  // asio lets go of its own pending handlers.
  void abandon() {
    auto running = std::move(transfers);
    transfers.clear();
    for (auto& [handle, transfer] : running) curl().multi_remove_handle(multi, handle);
  }

  // Ends the transfers that were stopped or stayed idle too long, and looks again in a second while any run.
  void sweep() {
    const auto now = std::chrono::steady_clock::now();
    std::vector<CURL*> ended;
    for (auto& [handle, running] : transfers) {
      auto& transfer = running->transfer;
      if (transfer.stop.stop_requested()) {
        transfer.stopped = true;
        ended.push_back(handle);
      } else if (now - transfer.lastMoved > transfer.idleLimit) {
        transfer.idle = true;
        ended.push_back(handle);
      }
    }
    for (CURL* handle : ended) finish(handle, CURLE_ABORTED_BY_CALLBACK);
    if (transfers.empty() || watching) return;
    watching = true;
    watchdog.expires_after(std::chrono::seconds(1));
    watchdog.async_wait([weak = weak_from_this()](const asio::error_code& error) {
      auto driver = weak.lock();
      if (!driver) return;
      driver->watching = false;
      if (!error) driver->sweep();
    });
  }

  void start(HttpRequest request, Done done, std::stop_token stop) {
    if (!multi) makeMulti();
    if (!multi) {
      const auto& library = curl();
      done(std::unexpected(TransferError{TransferFailure::connection, 0,
                                         library.loaded() ? "no transfer driver" : "libcurl could not be loaded: " + library.failure}));
      return;
    }
    auto running = std::make_unique<Running>();
    running->request = std::move(request);
    running->done = std::move(done);
    if (!pool.empty()) {
      running->easy = std::move(pool.back());
      pool.pop_back();
      curl().easy_reset(running->easy.get());
    } else {
      running->easy.reset(curl().easy_init());
    }
    if (!running->easy) {
      running->done(std::unexpected(TransferError{TransferFailure::connection, 0, "no transfer handle"}));
      return;
    }
    auto& transfer = running->transfer;
    transfer.bodyLimit = options.bodyLimit;
    transfer.stop = stop;
    transfer.lastMoved = std::chrono::steady_clock::now();
    CURL* handle = running->easy.get();
    configure(handle, running->request, transfer, options, nullptr, running->headers, true);
    if (stop.stop_possible())
      running->onStop.emplace(stop, std::function<void()>([weak = weak_from_this()] {
                                if (auto driver = weak.lock()) asio::post(driver->strand, [driver] { driver->sweep(); });
                              }));
    transfers.emplace(handle, std::move(running));
    if (curl().multi_add_handle(multi, handle) != CURLM_OK) {
      finish(handle, CURLE_FAILED_INIT);
      return;
    }
    sweep();
  }

  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
  asio::steady_timer watchdog;
  bool watching = false;
  HttpClientOptions options;
  CURLM* multi = nullptr;
  std::map<curl_socket_t, std::shared_ptr<Socket>> sockets;
  std::map<CURL*, std::unique_ptr<Running>> transfers;
  std::vector<Easy> pool;
};

namespace {

// The drivers of one execution context, whose running transfers it lets go when it shuts down. A transfer's
// `done` may hold, through the coroutines awaiting it, the very client that holds the driver: left alone,
// that ring would outlive the context with everything it holds.
class DriverShutdown final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit DriverShutdown(asio::execution_context& context) : asio::execution_context::service(context) {}

  void add(std::weak_ptr<AsyncHttpClient::Driver> driver) {
    std::lock_guard lock(mutex_);
    std::erase_if(drivers_, [](const auto& each) { return each.expired(); });
    drivers_.push_back(std::move(driver));
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<AsyncHttpClient::Driver>> drivers;
    {
      std::lock_guard lock(mutex_);
      drivers.swap(drivers_);
    }
    // No thread runs the context any more.
    for (const auto& each : drivers)
      if (auto driver = each.lock()) driver->abandon();
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<AsyncHttpClient::Driver>> drivers_;
};

}  // namespace

AsyncHttpClient::AsyncHttpClient(const asio::any_io_executor& executor, HttpClientOptions options)
    : driver_(std::make_shared<Driver>(executor, std::move(options))) {
  asio::use_service<DriverShutdown>(asio::query(executor, asio::execution::context)).add(driver_);
}

AsyncHttpClient::~AsyncHttpClient() {
  // Transfers still running end on the strand; the driver goes with the last handler holding it.
  asio::post(driver_->strand, [driver = driver_] {
    std::vector<CURL*> running;
    for (auto& [handle, transfer] : driver->transfers) {
      transfer->transfer.stopped = true;
      running.push_back(handle);
    }
    for (CURL* handle : running) driver->finish(handle, CURLE_ABORTED_BY_CALLBACK);
    driver->timer.cancel();
    driver->watchdog.cancel();
  });
}

void AsyncHttpClient::send(HttpRequest request, Done done, std::stop_token stop) {
  asio::post(driver_->strand, [driver = driver_, request = std::move(request), done = std::move(done),
                               stop = std::move(stop)]() mutable {
    driver->start(std::move(request), std::move(done), std::move(stop));
  });
}

}  // namespace qv::platform::http
