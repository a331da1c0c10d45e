// Base of the pen, brush and font: a drawing attribute set with a GDI
// object made from it on demand, and a change notification for its owner.
#pragma once

#include <functional>

#include "gdi.h"

namespace vcl {

class TGraphicsObject {
 public:
  using TChangeEvent = std::function<void(TGraphicsObject* sender)>;

  TGraphicsObject() = default;
  virtual ~TGraphicsObject();
  TGraphicsObject(const TGraphicsObject&) = delete;
  TGraphicsObject& operator=(const TGraphicsObject&) = delete;

  // Called after every change of an attribute.
  TChangeEvent OnChange;

 protected:
  // Drops the cached GDI object and notifies the owner.
  void Changed();
  // The cached GDI object, made by Make() when missing.
  win32::HGDIOBJ CachedHandle();
  virtual win32::HGDIOBJ Make() const = 0;

 private:
  win32::HGDIOBJ handle_ = nullptr;
};

}  // namespace vcl
