package TUK;

=head1 NAME

TUK - zip archives as module libraries and program containers

=head1 SYNOPSIS

    use TUK 'mylib.tuk';                 # modules are served from mylib.tuk
    use TUK 'libs/*.tuk';                # every archive that matches
    use TUK { file => 'tools.tuk', run => 'convert' };
    use TUK 'https://example.org/app.tuk';

=head1 DESCRIPTION

C<TUK> puts two hooks into C<@INC>: C<find_tuk> at the front serves module
files out of the archives named in C<@TUK_INC>, C<find_tuk_last> at the end
those of C<@TUK_INC_LAST>. A served module is written into the private
directory under its CRC-32 and ".pm", and its C<%INC> entry names that file.

When the running program is itself an archive (a packed executable, whose
zip the bootstrap has registered in C<%LibCache> under the program name),
C<< TUK->import >> extracts it into the private directory's "inc" tree once,
under the lock "inc.lock", and runs its member "script/main.pl" (or another
entry member, chosen by name) as the main program; the program then ends
inside that call.

=head2 Package variables

C<@TUK_INC>, C<@TUK_INC_LAST> (archives searched before and after the
interpreter's directories), C<%TUK_INC> (files found per archive),
C<@LibCache>/C<%LibCache> (opened Archive::Zip handles, in order and by
name as given), C<$LastAccessedTUK>, C<$LastTempFile>, C<%FileCache>
(member maps per handle), C<%ArchivesExtracted>, and the repository client
lists C<@RepositoryObjects>, C<@PriorityRepositoryObjects>,
C<@UpgradeRepositoryObjects>.

=head2 Routines

C<import>, C<find_tuk>, C<find_tuk_last>, C<_find_tuk_internals>, C<untuk>,
C<read_file>, C<tuk_handle>, C<reload_libs>, C<_run_member>,
C<_run_member_from_tuk>, C<_run_external_file>, C<_extract_inc>,
C<_first_member>, C<_first_member_matching>, C<_cached_member_named>,
C<_cached_members_matching>, C<_make_file_cache>, C<_tempfile>,
C<_import_repository>.

Members are used only whole: an extracted file must have the member's size
and CRC-32, and the bytes of a member read for running or loading must
match its CRC-32 ("Can't extract NAME: its data does not match its CRC-32
(the archive is damaged)"); Archive::Zip checks neither.

An error text that begins with "_TK_EXIT_(" digits ")" ends the program run
by a member runner with that exit status and no message.

=cut

use strict;
use warnings;

our $VERSION = '1.015';

BEGIN {
    # prefork loads, before a fork, what this module would load later.
    if (eval { require prefork; 1 }) {
        prefork::prefork($_) for qw(Archive::Zip File::Glob File::Spec File::Temp
                                    Fcntl LWP::Simple TUK::Heavy);
    }
}

use TUK::SetupProgname;
use TUK::SetupTemp;
use Fcntl qw(:flock);
use Archive::Zip qw(:ERROR_CODES);
use Carp ();
use Config ();
use File::Glob ();
use File::Spec ();
use File::Temp ();

our (@TUK_INC, @TUK_INC_LAST, %TUK_INC);
our (@LibCache, %LibCache, $LastAccessedTUK, $LastTempFile);
our (%FileCache, %ArchivesExtracted);
our (@RepositoryObjects, @PriorityRepositoryObjects, @UpgradeRepositoryObjects);
our ($__import, $__untuk);

my $version  = $Config::Config{version};
my $archname = $Config::Config{archname};
my $progname = (defined $ENV{TUK_PROGNAME} && length $ENV{TUK_PROGNAME})
    ? $ENV{TUK_PROGNAME} : $0;

# The options of the import option hash being handled (no_shlib_unpack).
my $import_options = {};

# Zips given as string references, kept alive while they are in LibCache.
my @kept_strings;

my $EXIT_RE = qr/\A_TK_EXIT_\((\d+)\)/;

my @CANARY_TEXT = (
    qq{This file is used as "canary in the coal mine" to detect when \n},
    qq{files in TUK's cache area are being removed by some clean up \n},
    qq{mechanism (probably based on file modification times).\n},
);

# ---------------------------------------------------------------------------
# Loading archives and programs

sub import {
    my ($class, @args) = @_;

    TUK::SetupProgname::set_progname();
    TUK::SetupTemp::set_tuk_temp_env();

    $ENV{TUK_PROGNAME} = $0 unless defined $ENV{TUK_PROGNAME} && length $ENV{TUK_PROGNAME};
    $progname = $ENV{TUK_PROGNAME};

    unshift @INC, \&find_tuk      unless grep { _is_ref_to($_, \&find_tuk) } @INC;
    push    @INC, \&find_tuk_last unless grep { _is_ref_to($_, \&find_tuk_last) } @INC;

    for my $arg (@args) {
        if (ref $arg eq 'HASH') {
            _import_option_hash($arg);
        }
        elsif ($arg =~ /[?*{}\[\]]/) {
            push @TUK_INC, untuk($_, undef, undef, 1) for File::Glob::bsd_glob($arg);
        }
        else {
            push @TUK_INC, untuk($arg, undef, undef, 1);
        }
    }

    return if $__import;
    local $__import = 1;

    require TUK::Heavy;
    TUK::Heavy::_init_dynaloader();

    untuk($progname) or return;

    push @TUK_INC, $progname;
    _extract_inc($progname);
    $ArchivesExtracted{$progname} = File::Spec->catdir($ENV{TUK_TEMP}, 'inc');

    my $member = _choose_entry_member($LibCache{$progname});
    _run_member($member);
}

sub _is_ref_to {
    my ($entry, $code) = @_;
    return ref $entry && ref $entry eq 'CODE' && $entry == $code;
}

# The member a program archive runs: its entry script, else a member named
# after the program, else one named after the first argument (which is then
# consumed).
sub _choose_entry_member {
    my ($zip) = @_;
    my $member = _first_member($zip, 'script/main.pl', 'main.pl');
    if (!$member && length $progname) {
        $member = _first_member($zip, _names_for_script(_last_component($progname)));
    }
    if (!$member && defined $ARGV[0]) {
        $member = _first_member($zip, _names_for_script($ARGV[0]))
            or die qq{TUK.pm: Can't open perl script "$ARGV[0]": No such file or directory};
        shift @ARGV;
    }
    die "Usage: $0 script_file_name.\n" unless $member;
    return $member;
}

sub _names_for_script {
    my ($name) = @_;
    return ("script/$name", "script/$name.pl", $name, "$name.pl");
}

sub _last_component {
    my ($path) = @_;
    my @parts = File::Spec->splitdir($path);
    return $parts[-1];
}

sub _import_option_hash {
    my ($opt) = @_;
    Carp::croak("Invalid TUK loading options. Cannot have a 'repository' and 'file' option at the same time.")
        if exists $opt->{repository} && exists $opt->{file};
    if (exists $opt->{file} && (exists $opt->{install} || exists $opt->{upgrade})) {
        my $e = exists $opt->{install} ? 'install' : 'upgrade';
        Carp::croak("Invalid TUK loading options. Cannot combine 'file' and '$e' options.");
    }
    Carp::croak("Invalid TUK loading options. Need at least one of 'file' or 'repository' options.")
        unless exists $opt->{file} || exists $opt->{repository};

    my $saved_options = $import_options;
    $import_options = $opt;

    if (exists $opt->{file}) {
        Carp::croak('Cannot load undefined TUK archive') unless defined $opt->{file};
        my @found = untuk($opt->{file}, undef, undef, 1);
        if ($opt->{fallback}) { push @TUK_INC_LAST, @found } else { push @TUK_INC, @found }
        _run_from_option($opt) if defined $opt->{run};
    }
    else {
        my $client = _import_repository($opt);
        $client->run_script($opt->{run}) if $client && defined $opt->{run};
    }

    $import_options = $saved_options;
    return;
}

sub _run_from_option {
    my ($opt) = @_;
    my $script = $opt->{run};
    require TUK::Heavy;
    TUK::Heavy::_init_dynaloader();
    _extract_inc($opt->{file});

    my @names = $script =~ m{\Ascript/} ? () : ("script/$script", "script/$script.pl");
    push @names, $script, "$script.pl";
    my $member = _first_member($LibCache{$opt->{file}}, @names)
        or die "Cannot run script '$script' from TUK file '$opt->{file}'. Script couldn't be found in TUK file.";
    _run_member_from_tuk($member);
}

sub _import_repository {
    my ($opt) = @_;
    my $loaded = eval { require TUK::Repository::Client; 1 };
    my $client_version = $loaded ? (TUK::Repository::Client->VERSION // 0) : 0;
    if (!$loaded || $client_version < 0.04) {
        Carp::croak("In order to use the 'use TUK { repository => 'url' };' syntax, you need to install the TUK::Repository::Client module (version 0.04 or later) from CPAN. This module does not seem to be installed as indicated by the following error message: $@");
    }
    Carp::croak("In order to use the 'upgrade' option, you need to install the TUK::Repository::Client module (version 0.22 or later) from CPAN")
        if $opt->{upgrade} && $client_version < 0.22;
    Carp::croak("In order to use the 'dependencies' option, you need to install the TUK::Repository::Client module (version 0.23 or later) from CPAN")
        if $opt->{dependencies} && $client_version < 0.23;

    my $repository = $opt->{repository};
    my $client = (ref $repository && eval { $repository->isa('TUK::Repository::Client') })
        ? $repository
        : TUK::Repository::Client->new(
            uri                 => $repository,
            auto_install        => $opt->{install},
            auto_upgrade        => $opt->{upgrade},
            static_dependencies => $opt->{dependencies},
        );
    return unless $client;

    if (exists $opt->{fallback} && !$opt->{fallback}) {
        unshift @PriorityRepositoryObjects, $client;
    }
    else {
        push @RepositoryObjects, $client;
    }
    push @UpgradeRepositoryObjects, $client if $opt->{upgrade};
    return $client;
}

# ---------------------------------------------------------------------------
# Search hooks

sub _module_name {
    my ($file) = @_;
    (my $module = $file) =~ s/\.pm\z//;
    $module =~ s{/}{::}g;
    return $module;
}

sub find_tuk {
    my ($hook, $file) = @_;
    my $module = _module_name($file);

    for my $client (@UpgradeRepositoryObjects) {
        $client->upgrade_module($module);
        if (exists $INC{$file}) {
            open my $fh, '<', \"1;\n" or die "Can't open file handle to string: $!";
            return $fh;
        }
    }

    my @found = _find_tuk_internals(\@TUK_INC, $hook, $file);
    return @found if @found || !@PriorityRepositoryObjects;

    for my $client (@PriorityRepositoryObjects) {
        return _find_tuk_internals([ $TUK_INC[-1] ], $hook, $file)
            if $client->get_module($module, 0);
    }
    return;
}

sub find_tuk_last {
    my ($hook, $file) = @_;
    my @found = _find_tuk_internals(\@TUK_INC_LAST, $hook, $file);
    return @found if @found || !@RepositoryObjects;

    my $module = _module_name($file);
    for my $client (@RepositoryObjects) {
        return _find_tuk_internals([ $TUK_INC_LAST[-1] ], $hook, $file)
            if $client->get_module($module, 1);
    }
    return;
}

sub _find_tuk_internals {
    my ($list, $hook, $file, $member_only) = @_;
    for my $archive (@$list ? @$list : @INC) {
        my @found = untuk($archive, $file, $member_only, 1) or next;
        $TUK_INC{$archive}{$file} = 1;
        # A lookup for a member only writes no file, so it must not mark
        # the module as loaded.
        $INC{$file} = $LastTempFile
            if !$member_only && lc($file) =~ /\.pm\z/ && lc($file) !~ /\Atk/;
        return wantarray ? @found : $found[0];
    }
    return;
}

# ---------------------------------------------------------------------------
# Opening archives and serving members

sub untuk {
    my ($archive, $file, $member_only, $allow_other_ext) = @_;
    return if !defined $archive || $__untuk;
    local $__untuk = 1;

    my $zip = $LibCache{$archive};
    unless ($zip) {
        $zip = _open_archive($archive, $file, $allow_other_ext) or return;
        push @LibCache, $zip;
        $LibCache{$archive} = $zip;
        _unpack_shlibs($zip) unless $import_options->{no_shlib_unpack};
        _add_to_library_paths();
    }
    $LastAccessedTUK = $zip;

    return ($archive) unless defined $file;

    my $member = _first_member($zip, _member_candidates($file)) or return;
    return $member if $member_only;

    my ($fh, $path) = _tempfile(sub {
        my ($out) = @_;
        print {$out} _member_contents($member) or die "Can't extract $file: $!";
    }, $member->crc32String . '.pm');
    $LastTempFile = $path;
    return $fh;
}

sub _member_candidates {
    my ($file) = @_;
    return ("lib/$file", "arch/$file", "$archname/$file", "$version/$file",
            "$version/$archname/$file", $file);
}

# An Archive::Zip handle for a URL, a zip held in a string, an open handle or
# a file name, or nothing.
sub _open_archive {
    my ($archive, $file, $allow_other_ext) = @_;
    my ($fh, $name);

    if (!ref $archive && $archive =~ m{\A[A-Za-z0-9_]+://}) {
        $name = _download($archive, $file) // return;
    }
    elsif (ref $archive eq 'SCALAR') {
        ($fh, $name) = _tempfile(sub { print {$_[0]} ${$archive} or die "$!" });
        # LibCache knows it by its address: one that is freed could come
        # back for another string and find this archive.
        push @kept_strings, $archive;
    }
    elsif (_is_handle($archive)) {
        return unless $allow_other_ext && -f $archive;
        ($fh, $name) = ($archive, "$archive");
    }
    elsif (!ref $archive) {
        $name = $archive;
        unless (($allow_other_ext || $name =~ /\.tuk\z/i) && -f $name) {
            $name .= '.tuk';
            return unless -f $name;
        }
    }
    else {
        return;
    }

    if (!$fh) {
        open $fh, '<:raw', $name or return;
    }
    my $zip = Archive::Zip->new;
    my $silent = Archive::Zip::setErrorHandler(sub { });
    my $status = eval { $zip->readFromFileHandle($fh, $name) } // AZ_ERROR;
    Archive::Zip::setErrorHandler($silent);
    return $status == AZ_OK ? $zip : ();
}

sub _is_handle {
    my ($thing) = @_;
    return ref $thing && (ref $thing eq 'GLOB'
        || (eval { $thing->isa('IO::Handle') || $thing->isa('GLOB') }));
}

# Mirrors an archive given by address into the download directory and
# returns the local file, or nothing. Code fetched in the clear from another
# machine could have been swapped on the way, so plain transports are only
# accepted from this machine.
sub _download {
    my ($url, $file) = @_;
    return unless _is_trusted_url($url);
    eval { require LWP::Simple; 1 } or return;

    $url .= 'pm=' . ($file // '') if $url =~ /[?&;]/;

    $ENV{TUK_CACHE} = '_tuk' unless defined $ENV{TUK_CACHE} && length $ENV{TUK_CACHE};
    mkdir $ENV{TUK_CACHE}, 0777;
    unless (-d $ENV{TUK_CACHE}) {
        $ENV{TUK_CACHE} = File::Spec->catdir(File::Spec->tmpdir, 'tuk');
        mkdir $ENV{TUK_CACHE}, 0700;
        # A fixed name in a shared directory: only ours and closed to others.
        return unless _is_private_dir($ENV{TUK_CACHE});
    }

    (my $local = $url) =~ s/([^A-Za-z0-9_.])/sprintf('%%%02X', ord $1)/ge;
    $local = File::Spec->catfile($ENV{TUK_CACHE}, $local);
    LWP::Simple::mirror($url, $local);
    return -f $local ? $local : undef;
}

sub _is_trusted_url {
    my ($url) = @_;
    my ($scheme, $host) = $url =~ m{\A([A-Za-z0-9_]+)://(\[[^\]]*\]|[^/:?#]*)};
    return 1 if lc $scheme eq 'https' || lc $scheme eq 'file';
    $host = lc($host // '');
    return $host eq 'localhost' || $host =~ /\A127\.\d+\.\d+\.\d+\z/ || $host eq '[::1]';
}

sub _is_private_dir {
    my ($dir) = @_;
    my @st = lstat $dir or return 0;
    return -d _ && $st[4] == $> && !($st[2] & 077);
}

# Native libraries an archive carries for its extensions ("shlib/<archname>/
# libfoo.so.1") go into the private directory under their own names.
sub _unpack_shlibs {
    my ($zip) = @_;
    my $temp = $ENV{TUK_TEMP};
    return unless defined $temp;
    my $dlext = $Config::Config{dlext};
    for my $member ($zip->members) {
        next if $member->isDirectory;
        my $name = $member->fileName;
        my ($rest) = $name =~ m{\Ashlib/\Q$archname\E/(.*)\z}s or next;
        next unless $rest =~ /\.\Q$dlext\E(?:\.|\z)/;
        my $path = File::Spec->catfile($temp, (split m{/}, $name)[-1]);
        next if -e $path;
        _extract_member_to($member, $path) or die "Can't extract $name: $!";
    }
    return;
}

# Written under a temporary name and renamed into place, so that another
# process never sees a partly written file; a copy that a full disk cut
# short, or that a damaged archive garbled, never goes into place.
sub _extract_member_to {
    my ($member, $path) = @_;
    # The extraction is TUK::Heavy's, which import loads; this may run before.
    require TUK::Heavy;
    my $tempname = "$path.$$";
    return 1 if TUK::Heavy::_extract_whole($member, $tempname) && rename $tempname, $path;
    my $error = $!;
    unlink $tempname;
    $! = $error;
    return 0;
}

# Where every file goes. import settles it; a program that loads TUK with
# require and calls it directly gets it settled on first use (until then
# it is unknown, and the files would land at the root of the file system).
sub _private_dir {
    TUK::SetupTemp::set_tuk_temp_env() unless defined $TUK::SetupTemp::TUKTemp;
    return $TUK::SetupTemp::TUKTemp;
}

sub _add_to_library_paths {
    my $temp = $ENV{TUK_TEMP};
    return unless defined $temp;
    my $sep = $Config::Config{path_sep};
    for my $var (qw(LD_LIBRARY_PATH LIB_PATH LIBRARY_PATH PATH DYLD_LIBRARY_PATH)) {
        if (defined $ENV{$var} && length $ENV{$var}) {
            $ENV{$var} .= "$sep$temp" unless grep { $_ eq $temp } split /\Q$sep\E/, $ENV{$var};
        }
        else {
            $ENV{$var} = $temp;
        }
    }
    return;
}

sub _tempfile {
    my ($callback, $name) = @_;
    my $dir = _private_dir();

    if ($ENV{TUK_CLEAN} || !defined $name) {
        my ($fh, $path) = eval {
            File::Temp::tempfile(DIR => $dir, UNLINK => ($^O ne 'MSWin32' && $^O ne 'hpux'));
        };
        die "Cannot create temporary file: $!" unless $fh;
        binmode $fh;
        $callback->($fh);
        seek $fh, 0, 0;
        return ($fh, $path);
    }

    my $path = File::Spec->catfile($dir, $name);
    unless (-r $path) {
        my $tempname = "$path.$$";
        open my $out, '>:raw', $tempname or die "$!";
        unless (eval { $callback->($out); close $out or die "$!"; 1 }) {
            my $error = $@;
            close $out;
            unlink $tempname;
            die $error;
        }
        # Linking never replaces a file another process put there first
        # (and may be reading); rename only where there are no links.
        rename $tempname, $path unless link($tempname, $path) || -e $path;
        unlink $tempname;
    }
    open my $in, '<:raw', $path or die "$!";
    return ($in, $path);
}

# ---------------------------------------------------------------------------
# Extracting a program archive

sub _extract_inc {
    my ($file_or_azip_handle) = @_;
    my $temp = _private_dir();
    my $inc = File::Spec->catdir($temp, 'inc');
    my $inc_lock = "$inc.lock";
    my $canary = File::Spec->catfile($temp, $TUK::SetupTemp::Canary);

    open my $lock, '>', $inc_lock or die qq{can't open "$inc_lock": $!};
    flock $lock, LOCK_EX;

    unless (-d $inc && -e $canary) {
        mkdir $inc, 0755;
        my $zip = $file_or_azip_handle;
        # A name the runtime accepted in another form ("app" for app.tuk, an
        # address) is read from the handle it opened.
        $zip = $LibCache{$zip} if !ref $zip && !-f $zip && $LibCache{$zip};
        unless (ref $zip) {
            if (eval { require Archive::Unzip::Blaze; 1 }) {
                Archive::Unzip::Blaze::unzip($zip, $inc) == 0
                    or die "Could not unzip '$file_or_azip_handle' into '$inc'. Error: $!";
            }
            open my $fh, '<:raw', $file_or_azip_handle
                or die "Cannot find '$file_or_azip_handle': $!";
            $zip = Archive::Zip->new;
            $zip->readFromFileHandle($fh, $file_or_azip_handle) == AZ_OK
                or die "Read '$file_or_azip_handle' error: $!";
        }
        _extract_tree($zip, $inc);
        $ArchivesExtracted{ref $file_or_azip_handle ? $zip->fileName : $file_or_azip_handle} = $inc;
        _write_canary($canary);
    }

    flock $lock, LOCK_UN;
    close $lock;

    my @dirs = grep { -d } map { File::Spec->catdir($inc, @$_) }
        ['lib'], ['arch'], [$archname], [$version], [$version, $archname], [];
    my %in_inc = map { $_ => 1 } grep { !ref } @INC;
    unshift @INC, grep { !$in_inc{$_} } @dirs;
    return $inc;
}

sub _extract_tree {
    my ($zip, $inc) = @_;
    for my $member ($zip->members) {
        (my $name = $member->fileName) =~ s{\A/}{};
        # A member must land inside the tree, whoever built the archive.
        next if $member->isSymbolicLink || grep { $_ eq '..' } split m{/}, $name;
        my $path = File::Spec->catfile($inc, $name);
        next if (-e $path || -l $path) && !_is_writable($path);
        if ($member->isDirectory) {
            $member->extractToFileNamed($path);
        }
        else {
            _extract_member_to($member, $path);
        }
        utime undef, undef, $path;
    }
    return;
}

# Read-only files are left alone, also for a user whom the system lets
# write anything.
sub _is_writable {
    my ($path) = @_;
    return -w $path && ((stat _)[2] & 0222);
}

sub _write_canary {
    my ($canary) = @_;
    open my $fh, '>', $canary or return;
    print {$fh} @CANARY_TEXT;
    close $fh;
    my $then = time - $TUK::SetupTemp::CanaryDateBack;
    utime $then, $then, $canary;
    return;
}

# ---------------------------------------------------------------------------
# Running members and files as the main program

sub _run_member {
    my ($member) = @_;
    my ($fh, $path) = _write_script($member);
    unshift @INC, sub {
        my (undef, $name) = @_;
        shift @INC;
        $INC{$name} = $path;
        return $fh;
    };
    $ENV{TUK_0} = $path;
    _run_main(sub { package main; do 'main' });
}

sub _run_member_from_tuk {
    my ($member) = @_;
    my (undef, $path) = _write_script($member);
    $ENV{TUK_0} = $path;
    _run_main(sub { package main; do $path });
}

sub _run_external_file {
    my ($filename) = @_;
    open my $in, '<:raw', $filename or die qq{Can't open perl script "$filename": $!};
    my $content = do { local $/; <$in> };
    close $in;
    my $text = qq{package main;\n#line 1 "$filename"\n$content};
    open my $fh, '<', \$text or die "Can't open file handle to string: $!";
    unshift @INC, sub { shift @INC; return $fh };
    $ENV{TUK_0} = $filename;
    _run_main(sub { package main; do 'main' });
}

sub _write_script {
    my ($member) = @_;
    my $file = $member->fileName;
    return _tempfile(sub {
        my ($out) = @_;
        print {$out} qq{package main;\n#line 1 "$file"\n}, _member_contents($member)
            or die "Can't extract $file: $!";
    }, $member->crc32String . '.pl');
}

# A member's bytes. Archive::Zip hands out whatever the archive holds, so
# they are checked against the member's CRC-32: a damaged archive must not
# run as a shorter or garbled program.
sub _member_contents {
    my ($member) = @_;
    require TUK::Heavy;
    my $file = $member->fileName;
    my ($bytes, $status) = $member->contents;
    die "Can't extract $file: " . ("$!" || "its data cannot be read (the archive is damaged)\n")
        unless $status == AZ_OK;
    die "Can't extract $file: its data does not match its CRC-32 (the archive is damaged)\n"
        unless Archive::Zip::computeCRC32($bytes) == TUK::Heavy::_member_crc($member);
    return $bytes;
}

# Runs the program and ends the process: with the status of "_TK_EXIT_(n)",
# with the program's own error, or with 0.
sub _run_main {
    my ($run) = @_;
    $run->();
    exit $1 if $@ =~ $EXIT_RE;
    die $@ if $@;
    exit 0;
}

# ---------------------------------------------------------------------------
# Member lookup

sub _make_file_cache {
    my ($zip) = @_;
    die '_make_file_cache needs an Archive::Zip object as argument.'
        unless ref $zip && eval { $zip->can('members') };
    my %map;
    for my $member ($zip->members) {
        $map{ $member->fileName } //= $member;
    }
    return \%map;
}

sub _cached_member_named {
    my ($zip, $name) = @_;
    my $map = $FileCache{$zip} //= _make_file_cache($zip);
    return $map->{$name};
}

sub _cached_members_matching {
    my ($zip, $regex) = @_;
    $FileCache{$zip} //= _make_file_cache($zip);
    return grep { $_->fileName =~ $regex } $zip->members;
}

sub _first_member {
    my ($zip, @names) = @_;
    for my $name (@names) {
        my $member = _cached_member_named($zip, $name);
        return $member if $member;
    }
    return;
}

sub _first_member_matching {
    my ($zip, $regex) = @_;
    my ($member) = _cached_members_matching($zip, $regex);
    return $member ? $member : ();
}

# ---------------------------------------------------------------------------
# Helpers for patched modules and for programs

sub read_file {
    my $file = $_[-1];
    for my $zip (@LibCache) {
        my $member = _cached_member_named($zip, $file) or next;
        return scalar $member->contents;
    }
    return;
}

sub tuk_handle {
    my $archive = $_[-1];
    return $LibCache{$archive};
}

sub reload_libs {
    my @archives = @_ ? @_ : sort keys %LibCache;
    for my $archive (@archives) {
        next unless $TUK_INC{$archive};
        delete $LibCache{$archive};
        # Only what was loaded as a module is loaded again; libraries and
        # members looked up by name are not Perl code.
        for my $file (sort keys %{ $TUK_INC{$archive} }) {
            next unless exists $INC{$file};
            delete $INC{$file};
            require $file;
        }
    }
    return;
}

END {
    if ($ENV{TUK_CLEAN} && defined $ENV{TUK_TEMP} && -d $ENV{TUK_TEMP}) {
        local $!;
        rmdir $ENV{TUK_TEMP};
    }
}

1;
