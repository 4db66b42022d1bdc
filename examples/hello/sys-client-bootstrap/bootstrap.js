// A small application: it says what it does as it goes, through the
// system's own services (logging, a timer, the file system, the host's
// clock), catches and reports a script error, and ends with exit code 0.
(function (kernel, bundle, descriptor) {
    var options = kernel.startupOptions || {};
    var say = function (text) { kernel.print('hello: ' + text); };
    var log = function (severity, text) {
        kernel.Log.writeLog('HELLO', kernel.Log.Severity[severity], text);
    };

    kernel.applicationStarted();
    say('started as ' + descriptor.name + ' ' + descriptor.version);
    log('INFO', 'hello started');
    say('wrote a line to the log (category HELLO)');

    // The bundle's folder, from the disk loader that found this bundle.
    var disk = options.loaderConfiguration && options.loaderConfiguration.disk;
    var file = kernel.FileSystem.join([disk ? disk.path : '.', descriptor.name,
                                       'greeting.txt']);
    say('read ' + JSON.stringify(kernel.FileSystem.read(file).trim()) + ' from greeting.txt');

    say('the host clock says ' + new Date(kernel.terminalClock.time()).toISOString());

    try {
        JSON.parse('{ not json');
    }
    catch (error) {
        log('ERROR', 'caught a script error: ' + error.message);
        say('caught and reported a script error: ' + error.message);
    }

    kernel.timerService.setTimeout(function () {
        say('a timer fired after 100 ms; ending with exit code 0');
        log('INFO', 'hello ended');
        kernel.quit();
    }, 100);
})
