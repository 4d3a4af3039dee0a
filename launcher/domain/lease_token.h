#pragma once

namespace zv {

// A hold the caller already has over a build's folder (an instance lease), handed through the
// build record to its runtime untouched: the record never needs the lease's type.
class LeaseToken {
public:
    virtual ~LeaseToken() = default;

protected:
    LeaseToken() = default;
    LeaseToken(const LeaseToken&) = default;
    LeaseToken& operator=(const LeaseToken&) = default;
};

}  // namespace zv
