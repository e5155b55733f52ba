{
  "targets": [
    {
      "target_name": "orbisene",
      "sources": [
        "csrc/raw/main.cc",
        "csrc/core/latlong.cc",
        "csrc/core/testlight.cc",
        "csrc/core/prefilter.cc",
        "csrc/core/diffuse.cc",
        "csrc/core/nextlevel.cc",
        "csrc/core/cubemap.cc",
        "csrc/core/sh.cc",
        "csrc/core/irradiance.cc",
        "csrc/core/pool.cc",
        "csrc/core/sizes.cc"
      ],
      "cflags_cc!": ["-std=gnu++17"],
      "cflags": ["-O3", "-ffp-contract=off", "-fno-fast-math", "-Wall", "-Wextra", "-Wno-psabi"],
      "cflags_cc": ["-std=c++17", "-O3", "-ffp-contract=off", "-fno-fast-math", "-Wall", "-Wextra", "-Wno-psabi"],
      "xcode_settings": {
        "CLANG_CXX_LANGUAGE_STANDARD": "c++17",
        "OTHER_CPLUSPLUSFLAGS": ["-ffp-contract=off", "-Wall", "-Wextra"]
      },
      "conditions": [
        ["OS=='linux'", { "libraries": ["-lpthread"] }]
      ]
    }
  ]
}
