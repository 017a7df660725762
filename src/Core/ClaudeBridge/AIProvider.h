#pragma once

enum class AIProvider { claudeCode, openRouter };
