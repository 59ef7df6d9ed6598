// Accessibility: other apps' user interfaces as elements that the program
// reads and acts on, the way the macOS accessibility API offers them. An
// element is a reference (pid, id) into the app; the app holds the element
// itself, so a reference can outlive it and then answers invalid element.
//
//   AXElement app = applicationElement(pid);
//   AXValue windows;
//   if (accessibility().copyAttribute(app, "AXWindows", windows) == kAXErrorSuccess)
//     for (AXElement w : std::get<AXElements>(windows)) ...
//
// Every call may come from any thread and returns at once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/geometry.h"

namespace pallix::platform {

// The accessibility API's result codes, with their real numbers.
enum AXError : int {
  kAXErrorSuccess = 0,
  kAXErrorFailure = -25200,
  kAXErrorIllegalArgument = -25201,
  kAXErrorInvalidUIElement = -25202,
  kAXErrorCannotComplete = -25204,
  kAXErrorAttributeUnsupported = -25205,
  kAXErrorActionUnsupported = -25206,
  kAXErrorAPIDisabled = -25211,  // the Accessibility permission is missing
  kAXErrorNoValue = -25212,
};

// One element of one app. id 0 is the application element itself; other ids
// are stable for the life of the element and never reused within the app.
struct AXElement {
  int pid = 0;
  int64_t id = 0;
  bool operator==(const AXElement&) const = default;
};

inline AXElement applicationElement(int pid) { return {pid, 0}; }

using AXElements = std::vector<AXElement>;

// An attribute's value as the API hands it over: a boolean, a number, a text,
// a point ("AXPosition"), a size ("AXSize"), an element or an array of
// elements. A boolean counts as a number that reads true or false.
using AXValue =
    std::variant<std::monostate, bool, double, std::string, Point, Size, AXElement, AXElements>;

// One attribute's answer in a batch read: the code copyAttribute would have
// answered, and the value when that is kAXErrorSuccess.
struct AXAnswer {
  AXError error = kAXErrorSuccess;
  AXValue value;
};

// Attributes the desktop answers (beside any other the app's scene gives):
//   application: "AXRole" ("AXApplication"), "AXTitle", "AXWindows",
//     "AXFocusedWindow", "AXFocusedUIElement", "AXMenuBar", "AXFrontmost",
//     "AXManualAccessibility", "AXEnhancedUserInterface" (the last two wake
//     an app whose tree is small until woken);
//   window: "AXRole" ("AXWindow"), "AXTitle", "AXPosition", "AXSize",
//     "AXMinimized", "AXMain", "AXFocused", "AXChildren", "AXParent";
//   element: "AXRole", "AXSubrole", "AXTitle", "AXDescription", "AXHelp",
//     "AXPlaceholderValue", "AXIdentifier", "AXValue", "AXEnabled",
//     "AXFocused", "AXPosition", "AXSize", "AXChildren", "AXParent".
// Actions: whatever the element lists ("AXPress", "AXShowMenu", "AXConfirm",
// "AXCancel", "AXRaise", "AXIncrement", ...); a window also takes "AXRaise".
class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // AXUIElementCopyAttributeValue. A missing attribute is
  // kAXErrorAttributeUnsupported (or kAXErrorNoValue when the element has the
  // attribute but no value); an element that is gone is
  // kAXErrorInvalidUIElement; without the permission kAXErrorAPIDisabled.
  virtual AXError copyAttribute(AXElement e, std::string_view attribute, AXValue& out) = 0;

  // AXUIElementSetAttributeValue. An attribute the element does not let be
  // set is kAXErrorAttributeUnsupported; a value of the wrong kind
  // kAXErrorIllegalArgument.
  virtual AXError setAttribute(AXElement e, std::string_view attribute, const AXValue& value) = 0;

  // AXUIElementPerformAction. An action the element does not list is
  // kAXErrorActionUnsupported. The action's effect has happened on return.
  virtual AXError performAction(AXElement e, std::string_view action) = 0;

  // AXUIElementCopyActionNames.
  virtual AXError copyActionNames(AXElement e, std::vector<std::string>& out) = 0;

  // AXUIElementCopyMultipleAttributeValues, and AXUIElementCopyActionNames
  // when `actions` is given: out[i] answers attributes[i] as copyAttribute
  // would; *actions gets the action names, or stays empty when they cannot
  // be read. An implementation may look the element up once for all of them,
  // so the answers are of one moment; this one asks for each in turn.
  virtual void copyAttributes(AXElement e, std::span<const std::string_view> attributes,
                              std::vector<AXAnswer>& out, std::vector<std::string>* actions) {
    out.clear();
    for (std::string_view attribute : attributes) {
      AXAnswer& answer = out.emplace_back();
      answer.error = copyAttribute(e, attribute, answer.value);
    }
    if (!actions) return;
    actions->clear();
    if (copyActionNames(e, *actions) != kAXErrorSuccess) actions->clear();
  }
};

// The process's accessibility API (the simulated desktop on Linux).
Accessibility& accessibility();

}  // namespace pallix::platform
