#pragma once
// What a selection page tells its owner (the page set): its selection changed, so the
// owner can enable its Next button again by the page's query.
#include "runtime/core/Object.h"

class PageChangeListener : public virtual Object {
public:
    virtual void pageChanged() = 0;
};
