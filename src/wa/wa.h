// Everything of the audio graph engine in one include.
#pragma once
#include "wa/buffer.h"
#include "wa/context.h"
#include "wa/node.h"
#include "wa/nodes.h"
#include "wa/param.h"
#include "wa/processor.h"
