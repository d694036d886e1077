// The description of the hand-checked container image: section 1 with a
// packet segment and an opaque one, section 2 with a manufacturing record.
// The image builder's test checks its bytes; the browse tests walk it.
#pragma once

namespace testsupport {

inline constexpr const char* kWorkedExample = R"({
  "sections": [
    {"number": 1, "segments": [
      {"name": "SA", "offset": 5888, "length": 256,
       "packets": [{"tag": "03", "text": "abc"}, {"tag": "c5", "payload": "01 02 03 04"}]},
      {"name": "SB", "offset": 5632, "length": 256, "opaque": true}
    ]},
    {"number": 2, "segments": [
      {"name": "ZQ", "offset": 7936, "length": 256,
       "packets": [{"tag": "f8 00 10", "payloadSize": 183, "payloadFill": 90}]}
    ]}
  ]
})";

}  // namespace testsupport
