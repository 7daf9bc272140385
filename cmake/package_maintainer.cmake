# Who answers for the package: its Maintainer field, its changelog's signature. Debian's tools
# take it from DEBFULLNAME and DEBEMAIL; without them, a placeholder that says it is one.
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
    set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
    set(maintainer "The Vexa developers <maintainers@vexa.invalid>")
endif()
set(VEXA_PACKAGE_MAINTAINER "${maintainer}" CACHE STRING
    "The .deb's Maintainer: name <address> of whoever answers for the package")
