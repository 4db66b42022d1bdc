// The bootstrap of a small console application.  It notes its start
// parameters in the application's metadata, says it has started, asks for a
// name (prompt from the start option "prompt"), runs the command of the
// start option "command" and ends itself through a fatal generic error that
// carries what it got: "done <name>" and "<code>:<output>".
(function (kernel, bundle, descriptor) {
    var metadata = kernel.applicationMetadata;
    var args     = kernel.startupArguments;
    var options  = kernel.startupOptions;
    metadata.set('started', [kernel.applicationBundleName,
                             kernel.applicationBundleVersion,
                             kernel.applicationEntryPoint,
                             descriptor.name,
                             args.length ? args[0] : ''].join(' '));
    kernel.applicationStarted();
    kernel.readLine(function (name) {
        metadata.set('name', name);
        kernel.executeCommand(options.command, function (code, output) {
            kernel.reportGenericError({message: 'done ' + name,
                                       stack: code + ':' + output,
                                       isFatal: true});
        });
    }, options.prompt);
})
