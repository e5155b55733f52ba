{
  "targets": [
    {
      "target_name": "orbisene",
      "sources": [
        "csrc/main.cc",
        "csrc/latlong.cc",
        "csrc/testlight.cc",
        "csrc/prefilter.cc",
        "csrc/diffuse.cc",
        "csrc/nextlevel.cc",
        "csrc/cubemap.cc",
        "csrc/sh.cc",
        "csrc/irradiance.cc",
        "csrc/pool.cc",
        "csrc/sizes.cc"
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
