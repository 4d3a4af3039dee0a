// A JSON file of the launcher's own (a store on disk that may have been damaged), read both ways.
#include "launcher/json_file.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const zv::fuzz::TimeBound bound(std::chrono::seconds(10));
    const auto path = zv::fuzz::bytes_file(data, size);
    auto plain = zv::read_json_object(path);
    auto ordered = zv::read_ordered_json_object(path);
    if (plain.status == zv::JsonFileStatus::ok) (void)plain.value.dump();
    if (ordered.status == zv::JsonFileStatus::ok) (void)ordered.value.dump();
    return 0;
}
