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
      "cflags_cc!": [
        "-std=gnu++17"
      ],
      "cflags": [
        "-O3",
        "-ffp-contract=off",
        "-fno-fast-math",
        "-Wall",
        "-Wextra",
        "-Wno-psabi"
      ],
      "cflags_cc": [
        "-std=c++17",
        "-O3",
        "-ffp-contract=off",
        "-fno-fast-math",
        "-Wall",
        "-Wextra",
        "-Wno-psabi"
      ],
      "xcode_settings": {
        "CLANG_CXX_LANGUAGE_STANDARD": "c++17",
        "OTHER_CPLUSPLUSFLAGS": [
          "-ffp-contract=off",
          "-Wall",
          "-Wextra"
        ]
      },
      "conditions": [
        [
          "OS=='linux'",
          {
            "libraries": [
              "-lpthread"
            ]
          }
        ]
      ]
    },
    {
      "target_name": "orbisene_napi",
      "sources": [
        "csrc/napi/module.cc",
        "csrc/napi/job.cc",
        "csrc/napi/filter.cc",
        "csrc/filter/bright.cc",
        "csrc/filter/pyramid.cc",
        "csrc/filter/lobe.cc",
        "csrc/filter/evaluate.cc",
        "csrc/filter/cube.cc",
        "csrc/filter/cubes.cc",
        "csrc/filter/harmonics.cc",
        "csrc/core/latlong.cc",
        "csrc/core/testlight.cc",
        "csrc/core/prefilter.cc",
        "csrc/core/diffuse.cc",
        "csrc/core/nextlevel.cc",
        "csrc/core/cubemap.cc",
        "csrc/core/sh.cc",
        "csrc/core/irradiance.cc",
        "csrc/core/pool.cc",
        "csrc/core/sizes.cc",
        "csrc/core/brdf.cc"
      ],
      "include_dirs": [
        "<!(node -p \"require('node-addon-api').include_dir\")"
      ],
      "defines": [
        "NAPI_VERSION=8",
        "NAPI_CPP_EXCEPTIONS"
      ],
      "cflags!": [
        "-fno-exceptions"
      ],
      "cflags_cc!": [
        "-std=gnu++17",
        "-fno-exceptions"
      ],
      "cflags": [
        "-O3",
        "-ffp-contract=off",
        "-fno-fast-math",
        "-Wall",
        "-Wextra",
        "-Wno-psabi"
      ],
      "cflags_cc": [
        "-std=c++17",
        "-O3",
        "-ffp-contract=off",
        "-fno-fast-math",
        "-Wall",
        "-Wextra",
        "-Wno-psabi",
        "-fexceptions"
      ],
      "xcode_settings": {
        "CLANG_CXX_LANGUAGE_STANDARD": "c++17",
        "OTHER_CPLUSPLUSFLAGS": [
          "-ffp-contract=off",
          "-Wall",
          "-Wextra"
        ],
        "GCC_ENABLE_CPP_EXCEPTIONS": "YES"
      },
      "conditions": [
        [
          "OS=='linux'",
          {
            "libraries": [
              "-lpthread"
            ],
            "ldflags": [
              "-Wl,-z,nodelete"
            ]
          }
        ]
      ]
    }
  ]
}
