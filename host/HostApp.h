#pragma once

struct CommandLine;

// Runs the host for a parsed command line (Run or Send) until it is done: loads the plug-ins of
// the plug-in folders and the pictures, then either shows the pictures and the export dialog
// (started with pictures, for one export: it ends when the dialog closes) or drives a scripted
// send. A scripted send ends at once with kExitUsage when any of its pictures cannot be added.
// Answers the exit status.
int runHost(const CommandLine& commandLine);
