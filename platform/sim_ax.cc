// Accessibility over the model: reading, setting and acting on elements by
// (pid, id), with the AXError numbers the real API answers.
#include <cmath>

#include "platform/sim_desktop.h"

namespace pallix::platform {

namespace {

// A text answer, built in place.
AXError text(AXValue& out, std::string_view s) {
  // Replaces whatever the variant held with a copy of s as a string; the result is always success,
  // so readers can return this call directly.
  out.emplace<std::string>(s);
  return kAXErrorSuccess;
}

// Only the text and number kinds of AttrValue carry over; every other kind, including an empty
// value, becomes a default AXValue.
AXValue fromAttr(const AttrValue& v) {
  if (const std::string* s = std::get_if<std::string>(&v)) return *s;
  if (const double* d = std::get_if<double>(&v)) return *d;
  return {};
}

// Pairs every id with the same pid and keeps their order; an empty id list gives an empty
// AXElements, not an error.
AXElements elements(int pid, const std::vector<int64_t>& ids) {
  AXElements out;
  out.reserve(ids.size());
  for (int64_t id : ids) out.push_back({pid, id});
  return out;
}

// Takes a bool or a number as yes or no. A number is true when it is not zero, so 0.0 is false and
// -1 or 0.5 are true. Any other kind, such as text or a Point, gives nullopt, which the setters
// turn into kAXErrorIllegalArgument.
std::optional<bool> truth(const AXValue& v) {
  if (const bool* b = std::get_if<bool>(&v)) return *b;
  if (const double* d = std::get_if<double>(&v)) return *d != 0;
  return std::nullopt;
}

// The error the scene injects for this name on the target (the node, else
// the application element), or null. (A pointer, not an optional: this runs
// for every attribute read and stays cheap.)
inline const int* injected(const AppModel& a, const Node* n, std::string_view name) {
  // A null node means the application element, so its errors come from the launch description
  // rather than a node.
  const InjectedErrors& errors = n ? n->errors : a.launch.errors;
  if (errors.empty()) return nullptr;
  auto it = errors.find(name);
  // The pointer aims into the error table itself and stays usable only while that table is
  // unchanged, which the callers hold mu_ for.
  return it == errors.end() ? nullptr : &it->second;
}

}  // namespace

// Answers for the application element (id 0). An unknown name gives kAXErrorAttributeUnsupported,
// while a known attribute that is empty right now gives kAXErrorNoValue.
AXError SimDesktop::readApp(AppModel& a, std::string_view attribute, AXValue& out) {
  if (attribute == "AXRole") return text(out, "AXApplication");
  if (attribute == "AXTitle") return text(out, a.launch.name.value_or(""));
  if (attribute == "AXWindows") {
    std::vector<int64_t> ids;
    for (int n : model_.windowsOf(a.pid)) ids.push_back(model_.window(n)->element);
    // The comma operator stores the list first and then yields the success code as the return
    // value.
    return out = elements(a.pid, ids), kAXErrorSuccess;
  }
  if (attribute == "AXChildren") {
    std::vector<int64_t> ids;
    for (int n : model_.windowsOf(a.pid)) ids.push_back(model_.window(n)->element);
    // AXChildren is the AXWindows list with the menu bar appended last, so an app with two windows
    // answers three elements.
    ids.push_back(a.menu_bar);
    return out = elements(a.pid, ids), kAXErrorSuccess;
  }
  if (attribute == "AXFocusedWindow" || attribute == "AXMainWindow") {
    // Focused and main window answer the same element; focusedWindow gives 0 when there is none,
    // and that becomes kAXErrorNoValue.
    int n = model_.focusedWindow(a.pid);
    if (!n) return kAXErrorNoValue;
    return out = AXElement{a.pid, model_.window(n)->element}, kAXErrorSuccess;
  }
  if (attribute == "AXFocusedUIElement") {
    const Node* f = a.node(a.focused);
    // A focus id whose node is gone or no longer valid reads as no value rather than a stale
    // element.
    if (!f || !model_.valid(a, *f)) return kAXErrorNoValue;
    return out = AXElement{a.pid, a.focused}, kAXErrorSuccess;
  }
  if (attribute == "AXMenuBar") return out = AXElement{a.pid, a.menu_bar}, kAXErrorSuccess;
  if (attribute == "AXFrontmost") return out = model_.activePid() == a.pid, kAXErrorSuccess;
  // Applications always read as not hidden.
  if (attribute == "AXHidden") return out = false, kAXErrorSuccess;
  if (attribute == "AXManualAccessibility" || attribute == "AXEnhancedUserInterface")
    return out = a.woken, kAXErrorSuccess;
  return kAXErrorAttributeUnsupported;
}

// Answers for a node. Window nodes take their title, focus, minimised and main state from the
// AppWindow model rather than from the node.
AXError SimDesktop::readNode(AppModel& a, Node& n, std::string_view attribute, AXValue& out) {
  // The app window the node stands for, if it is one; looked up only by the
  // attributes that differ for windows.
  auto windowOf = [&]() REQUIRES(mu_) -> const AppWindow* {
    return n.role == "AXWindow" ? model_.window(n.window) : nullptr;
  };
  if (attribute == "AXRole") return text(out, n.role);
  if (attribute == "AXSubrole") return text(out, n.subrole);
  if (attribute == "AXTitle") {
    const AppWindow* w = windowOf();
    // A window with no title reads as empty text, not as kAXErrorNoValue.
    return text(out, w ? w->title.value_or("") : n.title);
  }
  if (attribute == "AXDescription") return text(out, n.description);
  if (attribute == "AXHelp") return text(out, n.help);
  if (attribute == "AXIdentifier") return text(out, n.identifier);
  if (attribute == "AXPlaceholderValue") {
    // An empty placeholder counts as having none.
    if (n.placeholder.empty()) return kAXErrorNoValue;
    return text(out, n.placeholder);
  }
  if (attribute == "AXValue") {
    // The empty alternative of the value means the element has no value at all.
    if (std::holds_alternative<std::monostate>(n.value)) return kAXErrorNoValue;
    return out = fromAttr(n.value), kAXErrorSuccess;
  }
  if (attribute == "AXEnabled") return out = n.enabled, kAXErrorSuccess;
  if (attribute == "AXFocused") {
    // For a window, being focused means being the app's focused window. For any other node it
    // means matching the app's focused id.
    bool focused = windowOf() ? model_.focusedWindow(a.pid) == n.window : a.focused == n.id;
    return out = focused, kAXErrorSuccess;
  }
  if (attribute == "AXPosition" || attribute == "AXSize") {
    // When frameOf gives nothing, both position and size answer kAXErrorNoValue.
    std::optional<Rect> f = model_.frameOf(a, n);
    if (!f) return kAXErrorNoValue;
    if (attribute == "AXPosition") return out = Point{f->x, f->y}, kAXErrorSuccess;
    return out = Size{f->w, f->h}, kAXErrorSuccess;
  }
  if (attribute == "AXChildren")
    return out = elements(a.pid, model_.childrenOf(a, n)), kAXErrorSuccess;
  // A parent of 0 names the application element, since target reads id 0 as the app.
  if (attribute == "AXParent") return out = AXElement{a.pid, n.parent}, kAXErrorSuccess;
  // Only nodes that carry a window number answer AXWindow; the rest fall through to
  // kAXErrorAttributeUnsupported.
  if (attribute == "AXWindow" && n.window) {
    return out = AXElement{a.pid, model_.window(n.window)->element}, kAXErrorSuccess;
  }
  if (attribute == "AXMinimized" || attribute == "AXMain") {
    const AppWindow* w = windowOf();
    // Minimised and main exist only for windows; other roles answer unsupported.
    if (!w) return kAXErrorAttributeUnsupported;
    if (attribute == "AXMinimized") return out = w->minimised, kAXErrorSuccess;
    // For windows, AXMain reads exactly like AXFocused.
    return out = model_.focusedWindow(a.pid) == n.window, kAXErrorSuccess;
  }
  if (attribute == "AXMenuItemCmdChar" && n.role == "AXMenuItem") {
    // Only menu items answer this, and one without a key equivalent gives kAXErrorNoValue.
    if (n.key_equivalent.empty()) return kAXErrorNoValue;
    return text(out, n.key_equivalent);
  }
  return kAXErrorAttributeUnsupported;
}

// Resolves an element to its app and node. Permission is checked first, so without it every call
// fails with kAXErrorAPIDisabled, even for an unknown pid. Id 0 is the application itself and
// leaves n null. A nonzero id that is missing or no longer valid gives kAXErrorInvalidUIElement.
AXError SimDesktop::target(AXElement e, AppModel*& a, Node*& n) {
  if (!permitted()) return kAXErrorAPIDisabled;
  a = model_.app(e.pid);
  if (!a) return kAXErrorInvalidUIElement;
  n = nullptr;
  if (e.id == 0) return kAXErrorSuccess;
  n = a->node(e.id);
  if (!n || !model_.valid(*a, *n)) return kAXErrorInvalidUIElement;
  return kAXErrorSuccess;
}

AXError SimDesktop::read(AppModel& a, Node* n, std::string_view attribute, AXValue& out) {
  // An error the scene injects wins over the real answer, even for names that would otherwise be
  // unsupported. The scene's number is returned as the AXError as it is.
  if (auto err = injected(a, n, attribute)) return static_cast<AXError>(*err);
  return n ? readNode(a, *n, attribute, out) : readApp(a, attribute, out);
}

AXError SimDesktop::copyAttribute(AXElement e, std::string_view attribute, AXValue& out) {
  // The lookup and the read share one lock, so the model cannot change between them.
  MutexLock lock(mu_);
  AppModel* a = nullptr;
  Node* n = nullptr;
  if (AXError err = target(e, a, n)) return err;
  return read(*a, n, attribute, out);
}

// Reads many attributes under one lock and gives one answer per name, in the same order. Action
// names are filled in only for nodes; the application element leaves them empty.
void SimDesktop::copyAttributes(AXElement e, std::span<const std::string_view> attributes,
                                std::vector<AXAnswer>& out, std::vector<std::string>* actions) {
  // Both lists are cleared before locking, so a failed lookup never leaves the previous call's
  // data in them.
  out.clear();
  if (actions) actions->clear();
  MutexLock lock(mu_);
  AppModel* a = nullptr;
  Node* n = nullptr;
  if (AXError err = target(e, a, n)) {
    // When the element cannot be resolved, every attribute gets that same error and an empty
    // value.
    out.assign(attributes.size(), AXAnswer{err, {}});
    return;
  }
  for (std::string_view attribute : attributes) {
    AXAnswer& answer = out.emplace_back();
    answer.error = read(*a, n, attribute, answer.value);
  }
  if (actions && n) *actions = n->actions;
}

AXError SimDesktop::writeNode(AppModel& a, Node& n, std::string_view attribute,
                              const AXValue& value, Later& later) {
  if (n.role == "AXWindow") {
    AppWindow* w = model_.window(n.window);
    if (attribute == "AXMinimized") {
      std::optional<bool> b = truth(value);
      if (!b) return kAXErrorIllegalArgument;
      w->minimised = *b;
      return kAXErrorSuccess;
    }
    if (attribute == "AXMain" || attribute == "AXFocused") {
      std::optional<bool> b = truth(value);
      if (!b) return kAXErrorIllegalArgument;
      // False is accepted and does nothing; only true raises the window.
      if (*b) model_.raise(n.window);
      return kAXErrorSuccess;
    }
    if (attribute == "AXPosition") {
      const Point* p = std::get_if<Point>(&value);
      if (!p) return kAXErrorIllegalArgument;
      // moveWindow takes an offset, not a place. A window at (100, 50) asked to go to (130, 40) is
      // moved by (30, -10).
      model_.moveWindow(n.window, p->x - w->frame.x, p->y - w->frame.y);
      return kAXErrorSuccess;
    }
    if (attribute == "AXSize") {
      const Size* s = std::get_if<Size>(&value);
      if (!s) return kAXErrorIllegalArgument;
      // The new size is written straight into the frame, with no lower bound.
      w->frame.w = s->w, w->frame.h = s->h;
      return kAXErrorSuccess;
    }
    return kAXErrorAttributeUnsupported;
  }
  if (!n.lists(n.settable, attribute)) return kAXErrorAttributeUnsupported;
  if (attribute == "AXValue") {
    if (const std::string* s = std::get_if<std::string>(&value)) {
      model_.setValue(a, n, *s, later);
    } else if (const double* d = std::get_if<double>(&value); d && std::isfinite(*d)) {
      model_.setValue(a, n, *d, later);
    } else {
      return kAXErrorIllegalArgument;
    }
    return kAXErrorSuccess;
  }
  if (attribute == "AXFocused") {
    std::optional<bool> b = truth(value);
    if (!b) return kAXErrorIllegalArgument;
    // True goes through the model's focus. False clears focus only if this node holds it;
    // otherwise it succeeds and changes nothing.
    if (*b) {
      model_.focus(a, n.id, later);
    } else if (a.focused == n.id) {
      a.focused = 0;
    }
    return kAXErrorSuccess;
  }
  // Another attribute the scene lets be set: kept as the element's value
  // when it is one, else it only runs its effects.
  model_.runEffects(a, n.on, attribute, later);
  return kAXErrorSuccess;
}

// Shared path for setting attributes and performing actions. Lookup and the injected-error check
// by name happen under the lock. The application element is handled by onApp, with no deferred
// work. A node change gathers deferred work in later, which is scheduled only after the lock is
// released.
AXError SimDesktop::change(AXElement e, std::string_view name,
                           const std::function<AXError(AppModel&)>& onApp,
                           const std::function<AXError(AppModel&, Node&, Later&)>& onNode) {
  Later later;
  AXError result;
  {
    MutexLock lock(mu_);
    AppModel* a = nullptr;
    Node* n = nullptr;
    if (AXError err = target(e, a, n)) return err;
    if (auto err = injected(*a, n, name)) return static_cast<AXError>(*err);
    if (!n) return onApp(*a);
    result = onNode(*a, *n, later);
  }
  // Only reached when onNode ran; failed lookups, injected errors and application changes return
  // earlier and schedule nothing.
  schedule(std::move(later));
  return result;
}

AXError SimDesktop::setAttribute(AXElement e, std::string_view attribute, const AXValue& value) {
  auto onApp = [&](AppModel& a) REQUIRES(mu_) {
    // Worked out once for both application attributes; any other name ignores it.
    std::optional<bool> b = truth(value);
    if (attribute == "AXManualAccessibility" || attribute == "AXEnhancedUserInterface") {
      if (!b) return kAXErrorIllegalArgument;
      // False is accepted but leaves woken as it is, so the flag can only be switched on.
      if (*b) a.woken = true;
      return kAXErrorSuccess;
    }
    if (attribute == "AXFrontmost") {
      if (!b) return kAXErrorIllegalArgument;
      // False is accepted and does nothing; a refused activation gives kAXErrorCannotComplete.
      if (*b && !model_.activate(a.pid)) return kAXErrorCannotComplete;
      return kAXErrorSuccess;
    }
    return kAXErrorAttributeUnsupported;
  };
  return change(e, attribute, onApp, [&](AppModel& a, Node& n, Later& later) REQUIRES(mu_) {
    return writeNode(a, n, attribute, value, later);
  });
}

// The application element supports no actions. A node must list the action before the model
// performs it. Errors injected under the action's name come first, through change.
AXError SimDesktop::performAction(AXElement e, std::string_view action) {
  return change(
      e, action, [](AppModel&) { return kAXErrorActionUnsupported; },
      [&](AppModel& a, Node& n, Later& later) REQUIRES(mu_) {
        if (!n.lists(n.actions, action)) return kAXErrorActionUnsupported;
        return model_.perform(a, n, action, later);
      });
}

AXError SimDesktop::copyActionNames(AXElement e, std::vector<std::string>& out) {
  MutexLock lock(mu_);
  AppModel* a = nullptr;
  Node* n = nullptr;
  if (AXError err = target(e, a, n)) return err;
  // The application element answers an empty list with success.
  out = n ? n->actions : std::vector<std::string>{};
  return kAXErrorSuccess;
}

}  // namespace pallix::platform
