// std::expected for every compiler the project is built with.
#pragma once

#include <expected>
