#include "service/ways_in/listener.h"

#include <fcntl.h>
#include <poll.h>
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
// How long the listener counts as short of descriptors after running out.
constexpr auto kPressed = std::chrono::seconds(1);
// When descriptors ran out and no connection could be shed: the next try.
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
httpAnswer requestTimeout() {
  return {408, "text/plain; charset=utf-8", "the request did not arrive in time\n", true};
}

using steady = std::chrono::steady_clock;

// What a connection costs and gives when descriptors run out, in the order
// connections are shed: idle after an answer, without a whole request head,
// with an answer stuck on a peer that reads nothing, or sending requests
// pipelined behind answers it has not read (its client sent them before it
// had the answers). A connection with a request in hand is in none of them,
// but one of the last kind: it is ended once its request is answered.
enum class shedKind { idle, noHead, stuck, pipelined, none };
constexpr std::size_t kShedKinds = 4;

}  // namespace

std::size_t bodyRoom(std::size_t kept, std::size_t limit, std::optional<std::uint64_t> announced) {
  std::size_t room = std::clamp(kept, kFirstRead, kBodyChunk);
  if (announced && *announced < room) room = static_cast<std::size_t>(*announced);
  return std::min(room, limit - kept);
}

class session;

// A connection's place among those that may be shed, and since when.
struct shedEntry {
  std::weak_ptr<session> who;
  steady::time_point since;
};

struct listener::core {
  core(const httpRoutes& r, listenerLimits l) : routes(r), limits(l) {}

  // The accepting context, then `n` for the connections.
  static std::vector<std::unique_ptr<net::io_context>> makeContexts(std::size_t n) {
    if (n == 0) n = std::thread::hardware_concurrency();
    std::vector<std::unique_ptr<net::io_context>> contexts;
    for (std::size_t i = 0; i < std::max<std::size_t>(n, 1) + 1; ++i) {
      contexts.push_back(std::make_unique<net::io_context>(1));
      // A timer makes the context's reactor (and its descriptors) now: made
      // for a first connection accepted at the descriptor limit, it would
      // throw.
      net::steady_timer reactorNow(*contexts.back());
    }
    return contexts;
  }

  void accept();
  void makeRoom() EXCLUDES(mu);
  // Whether descriptors ran out in the last moment.
  bool pressed() const {
    return steady::now().time_since_epoch().count() < pressedUntil.load(std::memory_order_relaxed);
  }
  void acceptLater(std::chrono::milliseconds pause);
  // Closes the cheapest connections; answers how many it chose.
  std::size_t shed() EXCLUDES(mu);
  // Takes one of this core's sessions off its list for shedding. Its lock is
  // this core's (a session's core_ is the core that made it), which the
  // analysis cannot tell from here.
  void doom(session& s) REQUIRES(mu) NO_THREAD_SAFETY_ANALYSIS;

  const httpRoutes& routes;
  const listenerLimits limits;

  // Declared before the I/O context: sessions it still holds at its end
  // take themselves off these.
  mutable Mutex mu;
  // Connections that may be shed, one list per kind, oldest first (a stuck
  // answer goes to the back whenever it moves on).
  std::array<std::list<shedEntry>, kShedKinds> sheddable GUARDED_BY(mu);
  std::size_t closing GUARDED_BY(mu) = 0;    // shed and not yet closed
  bool awaitingRoom GUARDED_BY(mu) = false;  // the acceptor waits for one of them
  std::size_t open GUARDED_BY(mu) = 0;
  std::atomic<steady::rep> pressedUntil{0};

  // One I/O context per thread, each connection on one of them for its whole
  // life: a connection's work is never run by two threads at once, without
  // strands, and the threads share no queue. The first one only accepts, so
  // that however busy the connections keep the others, room is made and
  // new connections are taken in at once.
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
    if (counted_) --core_.closing;  // ended with its I/O context
  }

  // A new connection has sent no whole head yet.
  void start() {
    listAs(shedKind::noHead);
    awaitRequest();
  }

  // Closes a connection being shed, from any thread; one with a request in
  // hand (a pipelined one) ends once the request is answered.
  void abandon() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      // Not closing now when it has a request in hand: the next connection
      // need not wait for it.
      if (self->carryingOut_) return self->closed();
      self->end();
    });
  }

  // Taken off its list for shedding: from now on it only ends.
  void doom() REQUIRES(core_.mu) {
    unlist();
    doomed_ = true;
    counted_ = true;
    ++core_.closing;
  }

 private:
  void unlist() REQUIRES(core_.mu) {
    if (kind_ == shedKind::none) return;
    core_.sheddable[static_cast<std::size_t>(kind_)].erase(at_);
    kind_ = shedKind::none;
  }
  // Puts the connection at the back of the list of `kind` (taking it off
  // its list first). False when it is being shed: it must only end then.
  bool listAs(shedKind kind) {
    MutexLock lock(core_.mu);
    if (doomed_) return false;
    unlist();
    auto& list = core_.sheddable[static_cast<std::size_t>(kind)];
    at_ = list.insert(list.end(), {weak_from_this(), steady::now()});
    kind_ = kind;
    return true;
  }
  // Lists the connection as `kind` unless it is listed so already, keeping
  // its place then. False when it is being shed.
  bool keepListed(shedKind kind) {
    {
      MutexLock lock(core_.mu);
      if (doomed_) return false;
      if (kind_ == kind) return true;
    }
    return listAs(kind);
  }
  // Takes the connection off its list before it goes on with a request (one
  // that pipelines stays on its list). False when it is being shed.
  bool goOn() {
    MutexLock lock(core_.mu);
    if (doomed_) return false;
    if (kind_ != shedKind::pipelined) unlist();
    return true;
  }
  // When bytes arrive on a connection idle after an answer: it stays
  // sheddable (as one without a whole head) only once it had been idle long
  // enough; a request that came right behind the answer is not shed.
  bool stirred() {
    MutexLock lock(core_.mu);
    if (doomed_) return false;
    if (kind_ != shedKind::idle) return true;
    const bool settled = steady::now() - at_->since >= core_.limits.settle;
    unlist();
    if (!settled) return true;
    auto& list = core_.sheddable[static_cast<std::size_t>(shedKind::noHead)];
    at_ = list.insert(list.end(), {weak_from_this(), steady::now()});
    kind_ = shedKind::noHead;
    return true;
  }

  // Waits for the next request. After an answer a connection is idle only
  // with no bytes waiting; bytes already there were sent before the answer
  // was read: the connection pipelines. What came with the last request is
  // read at once.
  void awaitRequest() {
    beast::error_code ec;
    const bool waiting = buffer_.size() > 0 || stream_.socket().available(ec) > 0;
    // While descriptors run short, a connection that pipelines behind answers
    // it has not read gives its place up at once.
    if (answered_ && waiting && core_.pressed()) return end();
    if (answered_ && !keepListed(waiting ? shedKind::pipelined : shedKind::idle)) return end();
    if (buffer_.size() > 0) return readHead();  // it came with the last one
    buffer_.shrink_to_fit();
    stream_.expires_after(core_.limits.idle);
    stream_.async_read_some(buffer_.prepare(kFirstRead),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (ec || !self->stirred()) return self->end();
                              self->buffer_.commit(n);
                              self->readHead();
                            });
  }

  // Reading a request, head and body, has a deadline of its own. When it
  // passes, the reading side is shut, which ends any read under way or to
  // come at once, and the request is answered 408.
  void startDeadline() {
    stream_.expires_never();
    reading_ = true;
    timedOut_ = false;
    deadline_.expires_after(core_.limits.readRequest);
    deadline_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || !self->reading_) return;
      self->timedOut_ = true;
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_receive, ignored);
    });
  }
  void stopDeadline() {
    reading_ = false;
    deadline_.cancel();
  }

  void readHead() {
    parser_.emplace();
    parser_->header_limit(kHeadLimit);
    // The routes' limit is kept by reading, not refused. (No limit at all
    // would be taken for a limit of zero by this version of the parser.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    startDeadline();
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHead(ec); });
  }

  // Whether `ec` says the bytes were not HTTP (rather than that they ended).
  static bool notHttp(const beast::error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_method).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
  }

  // A request that could not be read: its deadline passed, it was not HTTP,
  // or the connection ended.
  void readFailed(const beast::error_code& ec) {
    if (timedOut_) return write(requestTimeout());
    if (notHttp(ec)) return write(badRequest());
    end();
  }

  void onHead(beast::error_code ec) {
    if (ec) return readFailed(ec);
    if (!goOn()) return end();
    carryingOut_ = true;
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
                                if (ec) return self->readFailed(ec);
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
    if (ec) return readFailed(ec);
    if (parser_->is_done()) return perform();
    // A lambda takes the pair whole: clang 14 cannot capture structured bindings.
    const std::pair<std::size_t, std::size_t> aim = aimBody();
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this(), aim](beast::error_code ec, std::size_t) {
                       if (ec == http::error::need_buffer) ec = {};
                       self->tookBody(aim.first, aim.second);
                       if (ec) return self->readFailed(ec);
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
    stopDeadline();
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
    stopDeadline();
    carryingOut_ = false;
    closeAfter_ = answer.close || !keepAlive_;
    outHead_ = answerHead(answer, closeAfter_, http10_);
    outBody_ = std::move(answer.body);
    outSent_ = 0;
    beast::error_code ec;
    std::size_t sent = stream_.socket().write_some(unsent(), ec);
    if (ec == net::error::would_block) ec = {}, sent = 0;
    if (ec) return end();
    outSent_ = sent;
    if (outSent_ == outHead_.size() + outBody_.size()) return written();
    stream_.expires_after(core_.limits.write);  // for the whole answer
    writeRest();
  }

  std::array<net::const_buffer, 2> unsent() const {
    return {net::buffer(outHead_) + outSent_,
            net::buffer(outBody_) + (outSent_ > outHead_.size() ? outSent_ - outHead_.size() : 0)};
  }

  // An answer the socket does not take at once is stuck on its peer, and may
  // be shed, until it is written; each step it moves on puts it behind the
  // answers stuck longer.
  void writeRest() {
    if (!listAs(shedKind::stuck)) return end();
    stream_.async_write_some(unsent(),
                             [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                               if (ec) return self->end();
                               self->outSent_ += n;
                               if (self->outSent_ < self->outHead_.size() + self->outBody_.size())
                                 return self->writeRest();
                               if (!self->goOn()) return self->end();
                               self->written();
                             });
  }

  void written() {
    outHead_.clear();
    std::string().swap(outBody_);
    if (closeAfter_) return end();
    answered_ = true;
    awaitRequest();
  }

  void end() {
    stopDeadline();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
    closed();
  }

  // A connection shed is no longer among those closing; an acceptor waiting
  // for room is woken.
  void closed() {
    bool wake = false;
    {
      MutexLock lock(core_.mu);
      if (!counted_) return;
      counted_ = false;
      --core_.closing;
      wake = std::exchange(core_.awaitingRoom, false);
    }
    if (wake) net::post(*core_.contexts.front(), [&c = core_] { c.accept(); });
  }

  beast::tcp_stream stream_;
  listener::core& core_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::buffer_body>> parser_;
  std::unique_ptr<char[]> scratch_;                     // what comes past the body's limit
  Cancellation gone_;                                   // raised once the client has left
  net::steady_timer deadline_{stream_.get_executor()};  // of the request being read
  bool reading_ = false;                                // a request is being read
  bool timedOut_ = false;                               // its deadline passed
  bool answered_ = false;                               // an answer was written
  bool carryingOut_ = false;  // a request has been read and is not yet answered

  // The current request.
  requestHead head_;
  bool keepAlive_ = true;
  std::size_t limit_ = 0;
  std::string body_;
  bool http10_ = false;
  bool closeAfter_ = false;
  std::string outHead_, outBody_;  // the answer being written
  std::size_t outSent_ = 0;        // how much of it is written

  // Place among the connections that may be shed.
  shedKind kind_ GUARDED_BY(core_.mu) = shedKind::none;
  bool doomed_ GUARDED_BY(core_.mu) = false;
  bool counted_ GUARDED_BY(core_.mu) = false;  // among the core's closing
  std::list<shedEntry>::iterator at_ GUARDED_BY(core_.mu);
};

void listener::core::accept() {
  auto& context = *contexts[1 + nextContext++ % (contexts.size() - 1)];
  acceptor.async_accept(context, [this](beast::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
    if (outOfDescriptors(ec)) return makeRoom();
    if (!ec) {
      closeOnExec(socket.native_handle());
      socket.set_option(tcp::no_delay(true), ec);
      socket.non_blocking(true, ec);  // answers are written at once as far as they go
      std::make_shared<session>(std::move(socket), *this)->start();
    }
    accept();
  });
}

// The system refuses a descriptor even when no connection waits: room is
// made only for one that does, and only once what was shed before has closed.
void listener::core::makeRoom() {
  pressedUntil = (steady::now() + kPressed).time_since_epoch().count();
  {
    MutexLock lock(mu);
    if (closing > 0) {
      awaitingRoom = true;  // the next one closing takes the acceptor on
      return;
    }
  }
  pollfd waiting{acceptor.native_handle(), POLLIN, 0};
  if (::poll(&waiting, 1, 0) != 1) {
    return acceptor.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
      if (!ec) accept();
    });
  }
  if (shed() == 0) acceptLater(kAcceptAgain);
}

void listener::core::acceptLater(std::chrono::milliseconds pause) {
  acceptAgain.expires_after(pause);
  acceptAgain.async_wait([this](beast::error_code ec) {
    if (!ec) accept();
  });
}

// Closes the cheapest connections: those idle after an answer for a while,
// then those without a whole head, then those whose answers are stuck
// longest on a peer that reads nothing, then those pipelining behind
// answers they have not read, each kind oldest first. A request that has
// been read is carried out and answered all the same (one pipelined
// connection ends after it): the client never sends a request twice.
// Entries leave the lists only through their session, under the lock, so
// none is erased twice.
std::size_t listener::core::shed() {
  std::vector<std::shared_ptr<session>> chosen;
  const auto settled = steady::now() - limits.settle;
  {
    MutexLock lock(mu);
    for (auto& list : sheddable) {
      for (auto at = list.begin(); at != list.end() && chosen.size() < kShedAtOnce;) {
        if (&list == &sheddable.front() && at->since > settled) break;  // the rest came later
        auto s = (at++)->who.lock();  // moved on first: dooming erases the entry
        if (!s) continue;             // ending right now: its destructor unlists it
        doom(*s);
        chosen.push_back(std::move(s));
      }
    }
    awaitingRoom = !chosen.empty();  // the first one closing takes the acceptor on
  }
  for (auto& s : chosen) s->abandon();
  return chosen.size();
}

void listener::core::doom(session& s) { s.doom(); }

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
