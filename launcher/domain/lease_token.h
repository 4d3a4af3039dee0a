#pragma once

#include <memory>

namespace zv {

// A hold the caller already has over a build's folder (an instance lease), handed through the
// build record to its runtime untouched: the record never needs the lease's type. The
// coordinator that made the lease turns it back (InstanceOperationCoordinator::lease_from_token)
// and refuses a token of no lease it holds.
using LeaseToken = std::shared_ptr<void>;

// An instance lease as the build record passes it to its runtime: the record only carries it,
// so the type stays incomplete on this floor.
class InstanceOperationLease;
using InstanceLease = std::shared_ptr<InstanceOperationLease>;

}  // namespace zv
