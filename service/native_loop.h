// The native event loop and the three callbacks through which the bridge
// reaches the service: what the resident app needs of the bridge besides
// desktopInterface. Defined in native.cc with the wrappers, so that whatever
// links the bridge links its callbacks too.
//
// The callbacks arrive on the main thread and never block it. The consent and
// overlay units register what they mean with onStop and onBannerAnswer:
//   - goPallixStop / goPillStop start a new thread that runs the Stop handler
//     with the source kOverlayStop / kPillStop;
//   - goBannerAnswer copies the word and calls the banner-answer handler on
//     the main thread, which must only hand the word over (no waiting). A
//     word for identifier 0, which names no banner, is dropped.
#pragma once

#include <functional>
#include <string>

namespace pallix {

// Runs the native event loop on the calling thread, the process's main
// thread; never returns.
void nAppRun();

inline constexpr char kOverlayStop[] = "the overlay's Stop";
inline constexpr char kPillStop[] = "the access pill's Stop";

// Runs on a thread of its own for each press of a Stop button.
using stopHandler = std::function<void(const std::string& source)>;
// Runs on the main thread; must hand the word over without waiting.
using bannerAnswerHandler = std::function<void(int ident, const std::string& word)>;

// Install (or, with an empty function, remove) the handler. Any thread; a
// press that arrives with no handler installed is dropped.
void onStop(stopHandler handler);
void onBannerAnswer(bannerAnswerHandler handler);

}  // namespace pallix
