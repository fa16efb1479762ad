// The base of objects that serialise their state on a strand: each operation is a coroutine run there.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "Concurrency/Async.h"
#include "Concurrency/Badge.h"

namespace qv::concurrency {

namespace detail {

// What awaiting a member's result gives: R for Async<R>, and a plain result as it is.
template <class Returned>
struct AwaitedResult {
  using type = std::remove_cvref_t<Returned>;
  static constexpr bool isAsync = false;
};
template <class R>
struct AwaitedResult<Async<R>> {
  using type = R;
  static constexpr bool isAsync = true;
};

}  // namespace detail

// An actor owns a strand; its operations are coroutines spawned onto that strand and awaited by the
// caller, so two operations interleave only at their own co_await points. Merely hopping onto the strand
// with `co_await asio::dispatch(strand)` is not enough: after the next suspension such a coroutine
// resumes on its original executor, outside the strand.
//
// Actors are held by shared_ptr and their operation bodies capture shared_from_this(), never `this`, so
// the actor outlives every operation in flight. An actor derives from Actor and from
// std::enable_shared_from_this, takes Badge<Self> first in its constructor and is made by
// makeActor<Self>(...). Its public operations are one line each: onStrand(&Self::member, args...) runs a
// private member on the strand, enqueueOnStrand(&Self::member, args...) queues one that never suspends.
class Actor {
 public:
  using Strand = asio::strand<Executor>;

  explicit Actor(const Executor& executor) : strand_(asio::make_strand(executor)) {}
  Actor(const Actor&) = delete;
  Actor& operator=(const Actor&) = delete;

  const Strand& strand() const noexcept { return strand_; }
  // The executor behind the strand, for work that must not be serialised with the actor.
  Executor generalExecutor() const { return strand_.get_inner_executor(); }

 protected:
  ~Actor() = default;

  // Runs `body` (a coroutine function object, typically a lambda capturing shared_from_this()) on the
  // strand and gives its result to the awaiting caller. g++ 12: bind the lambda to a local first and
  // pass that; never write the capturing lambda inside the co_await expression.
  template <class Body>
  auto isolated(Body body) const {
    using Result = typename std::invoke_result_t<Body&>::value_type;
    return spawnOnStrand<Result>(runBody<Result>(std::move(body)));
  }

  // Queues a step that does not suspend onto the strand; cancellation handlers use this and nothing else.
  template <class Step>
  void enqueue(Step step) const {
    asio::post(strand_, std::move(step));
  }

  // Calls `member` of the derived actor on the strand with copies of `args`, holding the actor through
  // shared_from_this() until it returns, and gives its result to the awaiting caller. `member` is a
  // coroutine (giving Async<R>) or a plain function that reads or changes state without suspending.
  // Results without a default constructor are boxed on the way.
  template <class Self, class Member, class... Args>
    requires std::is_member_function_pointer_v<Member Self::*>
  auto onStrand(Member Self::*member, Args&&... args) {
    using Returned = std::invoke_result_t<Member Self::*, Self&, std::decay_t<Args>&&...>;
    using Result = typename detail::AwaitedResult<Returned>::type;
    return spawnOnStrand<Result>(
        callMember<Result, Self, Member, std::decay_t<Args>...>(actorSelf<Self>(), member, std::forward<Args>(args)...));
  }

  // Queues a call of `member` (which must not suspend) with copies of `args` onto the strand, holding the
  // actor until it has run.
  template <class Self, class Member, class... Args>
    requires std::is_member_function_pointer_v<Member Self::*>
  void enqueueOnStrand(Member Self::*member, Args&&... args) {
    enqueue([self = actorSelf<Self>(), member, ... args = std::forward<Args>(args)]() mutable {
      ((*self).*member)(std::move(args)...);
    });
  }

 private:
  // The spawn onto the strand is made once per result type; what differs between operations stays in
  // the small coroutines below. co_spawn needs a default-constructible result to report an exception
  // with; the others travel boxed.
  template <class Result>
  Async<Result> spawnOnStrand(Async<Result> operation) const {
    if constexpr (std::is_void_v<Result> || std::is_default_constructible_v<Result>) {
      return asio::co_spawn(strand_, std::move(operation), asio::use_awaitable);
    } else {
      return spawnBoxed(strand_, box(std::move(operation)));
    }
  }
  template <class Result>
  static Async<std::optional<Result>> box(Async<Result> operation) {
    co_return std::optional<Result>(co_await std::move(operation));
  }
  template <class Result>
  static Async<Result> spawnBoxed(Strand strand, Async<std::optional<Result>> boxed) {
    std::optional<Result> result = co_await asio::co_spawn(strand, std::move(boxed), asio::use_awaitable);
    co_return std::move(*result);
  }

  // The body lives in this coroutine's frame while it runs.
  template <class Result, class Body>
  static Async<Result> runBody(Body body) {
    co_return co_await body();
  }

  template <class Result, class Self, class Member, class... Stored>
  static Async<Result> callMember(std::shared_ptr<Self> self, Member Self::*member, Stored... args) {
    if constexpr (detail::AwaitedResult<std::invoke_result_t<Member Self::*, Self&, Stored&&...>>::isAsync) {
      co_return co_await ((*self).*member)(std::move(args)...);
    } else {
      co_return ((*self).*member)(std::move(args)...);
    }
  }

  template <class Self>
  std::shared_ptr<Self> actorSelf() {
    static_assert(std::is_base_of_v<Actor, Self>, "onStrand takes a member of the actor itself");
    return static_cast<Self*>(this)->shared_from_this();
  }

  Strand strand_;
};

}  // namespace qv::concurrency
