// The bootstrap of this application's workers.  Every version resolution
// names both bootstraps, so the application carries this one; hello starts
// no worker, so it only says so if one is ever started.
(function (kernel, bundle, descriptor) {
    kernel.print('hello worker: started as ' + descriptor.name + ' ' + descriptor.version +
                 '; hello has no work for workers');
    kernel.quit();
})
