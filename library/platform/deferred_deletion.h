#pragma once

#include <functional>
#include <utility>

namespace tvq::platform {

// Lets an object's owner destroy it from inside the object's own callbacks, as
// an app may from any handler or delegate callback: every call into the object
// from its loop holds an Entry, and the object is deleted when the outermost
// one ends, so nothing of it runs on freed memory meanwhile.
class DeferredDeletion {
 public:
  class Entry {
   public:
    explicit Entry(DeferredDeletion& deletion) : deletion_(deletion) { ++deletion_.depth_; }
    ~Entry() {
      if (--deletion_.depth_ > 0 || !deletion_.doomed_) return;
      // Copied out first: it belongs to the object it deletes.
      const auto deleteOwner = deletion_.deleteOwner_;
      deleteOwner();
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

   private:
    DeferredDeletion& deletion_;
  };

  // `deleteOwner` deletes the object that holds this.
  explicit DeferredDeletion(std::function<void()> deleteOwner)
      : deleteOwner_(std::move(deleteOwner)) {}
  DeferredDeletion(const DeferredDeletion&) = delete;
  DeferredDeletion& operator=(const DeferredDeletion&) = delete;

  // False when the owner may delete the object now; true when an entry is
  // under way, which then deletes it as the outermost one ends.
  bool deferRelease() {
    if (depth_ == 0) return false;
    doomed_ = true;
    return true;
  }

 private:
  int depth_ = 0;
  bool doomed_ = false;
  const std::function<void()> deleteOwner_;
};

}  // namespace tvq::platform
