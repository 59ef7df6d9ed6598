#include "service/ways_in/listener.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "common/cancellation.h"
#include "common/mutex.h"
#include "service/ways_in/call_threads.h"

namespace pallix {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr std::size_t kHeadLimit = 64u << 10;  // request line and headers
constexpr std::size_t kFirstRead = 4096;       // what is read of a request at once
constexpr std::size_t kBodyChunk = 64u << 10;  // a body is read in pieces of this size
constexpr std::size_t kShedAtOnce = 16;        // connections closed when descriptors run out
constexpr auto kAcceptAgain = std::chrono::milliseconds(5);

constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

void closeOnExec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// More connections than the soft limit's usual 1024 may be open at once.
void raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

bool outOfDescriptors(const beast::error_code& ec) {
  return ec == net::error::no_descriptors || ec.value() == ENFILE;
}

requestHead headOf(const http::request_parser<http::buffer_body>& parser) {
  const auto& req = parser.get();
  requestHead head;
  head.method = std::string(req.method_string());
  const auto target = req.target();
  head.path = targetPath(std::string_view(target.data(), target.size()));
  for (const auto& field : req)
    head.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  head.hasBody = parser.chunked() || (parser.content_length() && *parser.content_length() > 0);
  return head;
}

// The status line and headers of an answer.
std::string answerHead(const httpAnswer& answer, bool close, bool http10) {
  const auto reason =
      http::obsolete_reason(http::int_to_status(static_cast<unsigned>(answer.status)));
  std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " ";
  head.append(reason.data(), reason.size());
  head += "\r\n";
  if (!answer.contentType.empty()) head += "Content-Type: " + answer.contentType + "\r\n";
  head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
  if (close) {
    head += "Connection: close\r\n";
  } else if (http10) {
    head += "Connection: keep-alive\r\n";
  }
  return head + "\r\n";
}

httpAnswer badRequest() { return {400, "text/plain; charset=utf-8", "bad request\n", true}; }

}  // namespace

std::size_t bodyRoom(std::size_t kept, std::size_t limit, std::optional<std::uint64_t> announced) {
  std::size_t room = std::clamp(kept, kFirstRead, kBodyChunk);
  if (announced && *announced < room) room = static_cast<std::size_t>(*announced);
  return std::min(room, limit - kept);
}

class session;

struct listener::core {
  core(const httpRoutes& r, listenerLimits l) : routes(r), limits(l) {}

  static std::vector<std::unique_ptr<net::io_context>> makeContexts(std::size_t n) {
    if (n == 0) n = std::thread::hardware_concurrency();
    std::vector<std::unique_ptr<net::io_context>> contexts;
    for (std::size_t i = 0; i < std::max<std::size_t>(n, 1); ++i)
      contexts.push_back(std::make_unique<net::io_context>(1));
    return contexts;
  }

  void accept();
  void shed() EXCLUDES(mu);
  // Takes one of this core's sessions off the list. Its lock is this core's
  // (a session's core_ is the core that made it), which the analysis cannot
  // tell from here.
  void unlistOwn(session& s) REQUIRES(mu) NO_THREAD_SAFETY_ANALYSIS;

  const httpRoutes& routes;
  const listenerLimits limits;

  // Declared before the I/O context: sessions it still holds at its end
  // take themselves off these.
  mutable Mutex mu;
  std::list<std::weak_ptr<session>> unproven GUARDED_BY(mu);  // no whole head yet, oldest first
  std::size_t open GUARDED_BY(mu) = 0;

  // One I/O context per thread, each connection on one of them for its whole
  // life: a connection's work is never run by two threads at once, without
  // strands, and the threads share no queue. The first one also accepts.
  std::vector<std::unique_ptr<net::io_context>> contexts = makeContexts(limits.ioThreads);
  std::size_t nextContext = 0;  // on the first context's thread only
  tcp::acceptor acceptor{*contexts.front()};
  net::steady_timer acceptAgain{*contexts.front()};
  std::vector<std::thread> threads;
  // Ended before the I/O context: its tasks hand their answers to it.
  std::unique_ptr<callThreads> calls = std::make_unique<callThreads>();
  bool stopped = false;
};

// One connection: reads a request, has its head judged, reads the body when
// asked to, hands the request on, writes the answer, and waits for the next.
class session : public std::enable_shared_from_this<session> {
 public:
  session(tcp::socket socket, listener::core& core) : stream_(std::move(socket)), core_(core) {
    MutexLock lock(core_.mu);
    ++core_.open;
  }
  ~session() {
    MutexLock lock(core_.mu);
    unlist();
    --core_.open;
  }

  void start() { awaitRequest(); }

  // Closes the connection from any thread.
  void abandon() {
    net::post(stream_.get_executor(), [self = shared_from_this()] { self->end(); });
  }

  // Taken off the list of connections without a whole head.
  void unlist() REQUIRES(core_.mu) {
    if (!listed_) return;
    core_.unproven.erase(at_);
    listed_ = false;
  }

 private:
  void list() {
    MutexLock lock(core_.mu);
    if (listed_) return;
    at_ = core_.unproven.insert(core_.unproven.end(), weak_from_this());
    listed_ = true;
  }
  void proven() {
    MutexLock lock(core_.mu);
    unlist();
  }

  void awaitRequest() {
    list();
    if (buffer_.size() > 0) return readHead();  // it came with the last one
    buffer_.shrink_to_fit();
    stream_.expires_after(core_.limits.idle);
    stream_.async_read_some(buffer_.prepare(kFirstRead),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (ec) return self->end();
                              self->buffer_.commit(n);
                              self->readHead();
                            });
  }

  void readHead() {
    parser_.emplace();
    parser_->header_limit(kHeadLimit);
    // The routes' limit is kept by reading, not refused. (No limit at all
    // would be taken for a limit of zero by this version of the parser.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(core_.limits.readRequest);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHead(ec); });
  }

  // Whether `ec` says the bytes were not HTTP (rather than that they ended).
  static bool notHttp(const beast::error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_method).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
  }

  void onHead(beast::error_code ec) {
    if (ec) return notHttp(ec) ? write(badRequest()) : end();
    proven();
    head_ = headOf(*parser_);
    keepAlive_ = parser_->keep_alive();
    http10_ = parser_->get().version() == 10;
    headVerdict verdict = core_.routes.judge(head_);
    if (verdict.now) {
      // Whatever body was announced stays unread, so nothing may follow it.
      if (head_.hasBody) verdict.now->close = true;
      return write(std::move(*verdict.now));
    }
    limit_ = verdict.bodyLimit;
    body_.clear();
    const auto& req = parser_->get();
    if (!parser_->is_done() && beast::iequals(req[http::field::expect], "100-continue")) {
      return net::async_write(stream_, net::buffer(kContinue, sizeof kContinue - 1),
                              [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                if (ec) return self->end();
                                self->readBody();
                              });
    }
    readBody();
  }

  // Reads the body: what came with the head is parsed at once, the rest as
  // it comes.
  void readBody() {
    beast::error_code ec;
    while (!parser_->is_done() && buffer_.size() > 0) {
      const auto [kept, room] = aimBody();
      const std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      tookBody(kept, room);
      if (ec == http::error::need_buffer) ec = {};
      if (ec || used == 0) break;
    }
    if (ec == http::error::need_more) ec = {};
    if (ec) return notHttp(ec) ? write(badRequest()) : end();
    if (parser_->is_done()) return perform();
    // A lambda takes the pair whole: clang 14 cannot capture structured bindings.
    const std::pair<std::size_t, std::size_t> aim = aimBody();
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this(), aim](beast::error_code ec, std::size_t) {
                       if (ec == http::error::need_buffer) ec = {};
                       self->tookBody(aim.first, aim.second);
                       if (ec) return notHttp(ec) ? self->write(badRequest()) : self->end();
                       self->readBody();
                     });
  }

  // Points the parser at where the next bytes of the body go: straight into
  // body_ while it fits under the limit, past the limit into a scratch piece
  // that is dropped. Answers the bytes kept so far and the room given.
  std::pair<std::size_t, std::size_t> aimBody() {
    const std::size_t kept = body_.size();
    const auto length = parser_->content_length_remaining();
    std::size_t room =
        bodyRoom(kept, limit_, length ? std::optional<std::uint64_t>(*length) : std::nullopt);
    if (room > 0) {
      body_.resize(kept + room);
      parser_->get().body().data = body_.data() + kept;
    } else {
      if (!scratch_) scratch_ = std::make_unique<char[]>(kBodyChunk);
      room = kBodyChunk;
      parser_->get().body().data = scratch_.get();
    }
    parser_->get().body().size = room;
    return {kept, room};
  }

  // Keeps what the parser put where aimBody pointed it.
  void tookBody(std::size_t kept, std::size_t room) {
    const std::size_t got = room - parser_->get().body().size;
    if (kept < limit_) body_.resize(kept + got);
  }

  // Carries the request out here when the routes can answer it at once, else
  // on a call thread, where it may take as long as it needs while the
  // connection is watched for its client leaving; the answer is handed back
  // to the connection's thread to be written.
  void perform() {
    scratch_.reset();
    if (auto answer = core_.routes.performAtOnce(head_, body_)) return write(std::move(*answer));
    stream_.expires_never();
    watchClient();
    core_.calls->run([self = shared_from_this()] {
      httpAnswer answer =
          self->core_.routes.perform(self->head_, std::move(self->body_), self->gone_);
      net::post(self->stream_.get_executor(), [self, answer = std::move(answer)]() mutable {
        beast::error_code ignored;
        self->stream_.socket().cancel(ignored);  // the watch
        self->write(std::move(answer));
      });
    });
  }

  // Raises gone_ when the client closes the connection (or it breaks) while
  // its request is carried out. Bytes that come meanwhile (the next request,
  // sent ahead) end the watch: they stay unread until the answer is written.
  void watchClient() {
    stream_.socket().async_wait(
        tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
          if (ec == net::error::operation_aborted) return;
          char next = 0;
          const ssize_t n =
              ::recv(self->stream_.socket().native_handle(), &next, 1, MSG_PEEK | MSG_DONTWAIT);
          if (!ec && n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return self->watchClient();
          if (ec || n <= 0) self->gone_.cancel();
        });
  }

  // Writes the answer at once as far as the socket takes it (all of it,
  // as a rule) and the rest when it can; then the connection ends or waits
  // for the next request. Runs on whichever thread has the connection.
  void write(httpAnswer answer) {
    closeAfter_ = answer.close || !keepAlive_;
    outHead_ = answerHead(answer, closeAfter_, http10_);
    outBody_ = std::move(answer.body);
    beast::error_code ec;
    std::size_t sent =
        stream_.socket().write_some(std::array{net::buffer(outHead_), net::buffer(outBody_)}, ec);
    if (ec == net::error::would_block) ec = {}, sent = 0;
    if (ec) return end();
    if (sent == outHead_.size() + outBody_.size()) return written();
    std::array<net::const_buffer, 2> rest{
        net::buffer(outHead_) + sent,
        net::buffer(outBody_) + (sent > outHead_.size() ? sent - outHead_.size() : 0)};
    stream_.expires_after(core_.limits.write);
    net::async_write(stream_, rest, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->end();
      self->written();
    });
  }

  void written() {
    outHead_.clear();
    std::string().swap(outBody_);
    if (closeAfter_) return end();
    awaitRequest();
  }

  void end() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  listener::core& core_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::buffer_body>> parser_;
  std::unique_ptr<char[]> scratch_;  // what comes past the body's limit
  Cancellation gone_;                // raised once the client has left

  // The current request.
  requestHead head_;
  bool keepAlive_ = true;
  std::size_t limit_ = 0;
  std::string body_;
  bool http10_ = false;
  bool closeAfter_ = false;
  std::string outHead_, outBody_;  // the answer being written

  // Place among the connections without a whole head.
  bool listed_ GUARDED_BY(core_.mu) = false;
  std::list<std::weak_ptr<session>>::iterator at_ GUARDED_BY(core_.mu);
};

void listener::core::accept() {
  auto& context = *contexts[nextContext++ % contexts.size()];
  acceptor.async_accept(context, [this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
    if (outOfDescriptors(ec)) {
      shed();
      acceptAgain.expires_after(kAcceptAgain);
      acceptAgain.async_wait([this](beast::error_code ec) {
        if (!ec) accept();
      });
      return;
    }
    if (!ec) {
      closeOnExec(socket.native_handle());
      socket.set_option(tcp::no_delay(true), ec);
      socket.non_blocking(true, ec);  // answers are written at once as far as they go
      std::make_shared<session>(std::move(socket), *this)->start();
    }
    accept();
  });
}

// Closes the oldest connections that have not sent a whole request head:
// they hold nothing of anyone's, and the clients that did are served.
// Entries leave the list only through their session's unlist, under the
// lock, so none is erased twice.
void listener::core::shed() {
  std::vector<std::shared_ptr<session>> oldest;
  {
    MutexLock lock(mu);
    for (auto at = unproven.begin(); at != unproven.end() && oldest.size() < kShedAtOnce;) {
      auto s = (at++)->lock();  // moved on first: unlisting erases the entry
      if (!s) continue;         // ending right now: its destructor unlists it
      unlistOwn(*s);
      oldest.push_back(std::move(s));
    }
  }
  for (auto& s : oldest) s->abandon();
}

void listener::core::unlistOwn(session& s) { s.unlist(); }

listener::listener(const httpRoutes& routes, listenerLimits limits)
    : core_(std::make_unique<core>(routes, limits)) {}

listener::~listener() { shutdown(); }

std::size_t listener::connections() const {
  MutexLock lock(core_->mu);
  return core_->open;
}

std::uint64_t listener::carried() const { return core_->calls->done(); }

bool listener::quiet() const { return core_->calls->free() == core_->calls->threads(); }

Result<int> listener::bindLoopback() {
  raiseDescriptorLimit();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error(std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno));
  beast::error_code ec;
  core_->acceptor.assign(tcp::v4(), fd, ec);
  if (!ec) core_->acceptor.bind(tcp::endpoint(net::ip::address_v4::loopback(), 0), ec);
  if (!ec) core_->acceptor.listen(kListenBacklog, ec);
  if (ec) return Error("cannot listen on 127.0.0.1: " + ec.message());
  return static_cast<int>(core_->acceptor.local_endpoint().port());
}

void listener::serveInBackground() {
  net::post(*core_->contexts.front(), [c = core_.get()] { c->accept(); });
  for (auto& context : core_->contexts)
    core_->threads.emplace_back([context = context.get()] {
      auto busy = net::make_work_guard(*context);  // idle until stopped
      context->run();
    });
}

void listener::shutdown() {
  if (core_->stopped) return;
  core_->stopped = true;
  for (auto& context : core_->contexts) context->stop();
  for (auto& t : core_->threads) t.join();
  beast::error_code ignored;
  core_->acceptor.close(ignored);
  core_->calls.reset();  // waits for the requests being carried out
}

}  // namespace pallix
