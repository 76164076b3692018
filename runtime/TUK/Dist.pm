package TUK::Dist;

=head1 NAME

TUK::Dist - builds, installs, signs and verifies .tuk module distributions

=head1 SYNOPSIS

    use TUK::Dist;
    my $file = blib_to_tuk('Foo-Bar-0.01');        # builds Foo-Bar-0.01-<arch>-<perl>.tuk
    install_tuk($file);                             # or install_tuk(dist => $file, prefix => $root)
    uninstall_tuk($file);
    sign_tuk($file);  verify_tuk($file) or die "bad signature\n";
    merge_tuk($file, 'Other-1.0-x86_64-linux-gnu-thread-multi-5.36.0.tuk');
    remove_man($file);
    my $meta = get_meta($file);

    use TUK::Dist qw(parse_dist_name contains_binaries);
    my ($name, $version, $arch, $perl) = parse_dist_name($file);

=head1 DESCRIPTION

A distribution archive (".tuk") is a zip of a built module distribution: the
files below its F<blib> directory (F<lib>, F<arch>, F<script>, F<bin>,
F<man1>, F<man3>) plus a F<MANIFEST> and a F<META.yml> at the top. Its file
name is the distribution name, "-", the version, "-" and a suffix, by
default the interpreter's architecture name, "-", its version and ".tuk".

The loader reaches five operations through its dist commands: C<-p>
(C<blib_to_tuk>), C<-i> (C<install_tuk>), C<-u> (C<uninstall_tuk>), C<-s>
(C<sign_tuk>) and C<-v> (C<verify_tuk>), once per word after the letter, or
once without arguments.

Only C<blib_to_tuk> and the archive editing routines run with what a packed
executable carries. The others load modules of the machine they run on and
stop with an error naming the one to install: ExtUtils::Install (installing,
uninstalling), Module::Signature 0.25 or later with GnuPG (signing,
verifying), LWP (a distribution given by address, C<http://...>), a YAML
module (C<merge_tuk> when metadata has to be merged).

=head2 Arguments

C<blib_to_tuk> takes the distribution directory (default: the current
directory) or the named arguments C<path>, C<dist> (where the archive
goes), C<name>, C<version>, C<suffix> and C<quiet>.

The other operations take one word, the archive, or named arguments with
C<dist>. Without arguments they use the first F<*.tuk> file of the current
directory. A C<dist> without an extension gets "-" and the default suffix.
C<name> (used when the archive's F<META.yml> names nothing) defaults to the
name in the archive's file name.

C<install_tuk> and C<uninstall_tuk> also take C<prefix> (an installation
root put in front of every target), C<verbose>, C<uninstall_shadows>, the
target overrides C<inst_lib>, C<inst_archlib>, C<inst_bin>, C<inst_script>,
C<inst_man1dir>, C<inst_man3dir> (undef drops the target), C<packlist_read>,
C<packlist_write>, and C<custom_targets> (a hash of further source
directory => destination pairs). C<sign_tuk> and C<verify_tuk> pass their
further named arguments to Module::Signature. C<verify_tuk> also tells its
result: "Signature of 'ARCHIVE' verified OK." on standard output, or
"Signature of 'ARCHIVE' could not be verified." as a warning.

C<merge_tuk($base, @more)> copies the files of further archives into the
base archive and merges the C<provides>, C<requires>, C<build_requires>,
C<configure_requires> and C<recommends> sections of their metadata into it.
C<remove_man($archive)> drops the manual and html directories.
C<get_meta($archive)> returns the text of the archive's F<META.yml>.
C<generate_blib_stub($archive_name)> prepares the current directory for
C<blib_to_tuk> by hand: a F<META.yml> (unless there is one) with the name and
version of the archive name, and empty F<blib/lib> and F<blib/script>.
C<contains_binaries($dir)> tells whether F<$dir/blib/arch> holds files
other than F<.exists>. C<manifest_text(@paths)> is the text of a MANIFEST
listing @paths between its two framing lines (for packers that write their
own archives).

=cut

use strict;
use warnings;
use Archive::Zip qw(:ERROR_CODES :CONSTANTS);
use Carp qw(croak);
use Config;
use Cwd ();
use Exporter qw(import);
use File::Basename ();
use File::Copy ();
use File::Find ();
use File::Path ();
use File::Spec;
use File::Temp ();

our $VERSION = '0.49';
our @EXPORT = qw(blib_to_tuk install_tuk uninstall_tuk sign_tuk verify_tuk
                 merge_tuk remove_man get_meta generate_blib_stub);
our @EXPORT_OK = qw(parse_dist_name contains_binaries manifest_text);

# The MANIFEST is a list of paths for the tools and, through its two framing
# lines (which start with white space, so list readers skip them), a
# clickable index when a browser shows it from inside the archive.
my $MANIFEST_HEAD = '    <!-- accessible as jar:file:///NAME.tuk!/MANIFEST in compliant browsers -->';
my $MANIFEST_TAIL = q{    # <html><body onload="var X=document.body.innerHTML.split(/\n/);var Y='<iframe src=&quot;META.yml&quot; style=&quot;float:right;height:40%;width:40%&quot;></iframe><ul>';for(var x in X){if(!X[x].match(/^\s*#/)&&X[x].length)Y+='<li><a href=&quot;'+X[x]+'&quot;>'+X[x]+'</a>'}document.body.innerHTML=Y">};

my $VERSION_WORD = qr/v?(?:\d+(?:_\d+)?|\d*(?:\.\d+(?:_\d+)?)+)/;
my $URL = qr{\A\w+://};

sub _default_suffix { return "$Config{archname}-$Config{version}.tuk" }

# The MANIFEST of an archive whose files are @paths (sorted by the caller).
sub manifest_text { return join "\n", $MANIFEST_HEAD, @_, $MANIFEST_TAIL }

# ---------------------------------------------------------------- names

sub parse_dist_name {
    my ($file) = @_;
    return unless defined $file;
    $file = (File::Spec->splitpath($file))[2];
    $file =~ s/\.(?:tuk|tar\.gz|tar)\z//i;

    my @words = split /-/, $file;
    my ($name, $version);
    while (@words) {
        my $word = shift @words;
        if ($word =~ /\A$VERSION_WORD\z/ and !(@words and $words[0] =~ /\A$VERSION_WORD\z/)) {
            $version = $word;
            last;
        }
        $name = defined $name ? "$name-$word" : $word;
    }
    return (undef, undef) unless defined $version and defined $name;
    return ($name, $version) unless @words;

    my @arch;
    while (defined(my $word = shift @words)) {
        return ($name, $version, join('-', @arch), $word)
            if $word =~ /\A$VERSION_WORD\z/ or $word eq 'any_version';
        push @arch, $word;
    }
    return ($name, $version, join('-', @arch), undef);
}

# The arguments of every operation but blib_to_tuk: one archive, or
# name => value pairs; no arguments means the first *.tuk file here.
sub _args {
    my @args = @_;
    unless (@args) {
        my ($first) = sort glob('*.tuk');
        croak "No distribution archive given and no *.tuk file in the current directory"
            unless defined $first;
        @args = ($first);
    }
    croak "Give one distribution archive or name => value pairs" if @args > 1 and @args % 2;
    my %args = @args == 1 ? (dist => $args[0]) : @args;

    my $name = defined $args{name} ? $args{name} : $args{dist};
    if (defined $name) {
        $name =~ s/$URL//;
        my ($parsed) = parse_dist_name($name);
        if (defined $parsed) {
            $name = $parsed;
        }
        else {
            $name = (File::Spec->splitpath($name))[2];
            $name = $1 if $name =~ /\A([A-Za-z0-9_-]+)-(\d[^-]*)\z/ and index($2, '.') >= 0;
        }
        $args{name} = $name;
    }
    if (defined $args{dist} and $args{dist} !~ m{\.[A-Za-z_][^./]*\z}) {
        $args{dist} .= '-' . (defined $args{suffix} ? $args{suffix} : _default_suffix());
    }
    return %args;
}

# A distribution name picks the packing list's path (auto/Foo/Bar); it must
# not lead out of the library tree.
sub _name_path {
    my ($name) = @_;
    (my $path = $name) =~ s{::|-}{/}g;
    croak "Distribution name '$name' cannot name an installation path"
        if grep { !/\A\w[\w.+]*\z/ } split m{/}, $path, -1;
    return $path;
}

# ---------------------------------------------------------------- building

sub blib_to_tuk {
    my %args = @_ == 1 ? (path => $_[0]) : @_;
    my $home = Cwd::getcwd();
    my $dir = defined $args{path} ? $args{path} : $home;
    return _run_in($dir, sub { _build_tuk(\%args, $home) });
}

sub _build_tuk {
    my ($args, $home) = @_;
    _build_blib() unless -d 'blib';

    my @made = ('blib/MANIFEST', 'blib/META.yml');
    for my $path (@made) {
        open my $fh, '>', $path or croak "Cannot create $path: $!";
        close $fh;
    }
    my @files = _files_below('blib');
    _write_file('blib/MANIFEST', manifest_text(@files));

    my ($name, $version, $copied) = _copy_metadata($args->{name}, $args->{version});
    if (!defined $name or !defined $version) {
        unlink @made;
        my $what = !defined $name && !defined $version ? 'name and version'
                 : !defined $name                      ? 'name' : 'version';
        warn "I was unable to determine the $what of the TUK distribution. Please create a Makefile or META.yml file from which we can infer the information or just specify the missing information as an option to blib_to_tuk.\n";
        return;
    }
    s/\s+\z// for $name, $version;
    croak "Distribution name '$name' or version '$version' cannot be part of a file name"
        if "$name$version" =~ m{[/\\\0]};

    my $suffix = defined $args->{suffix} ? $args->{suffix} : _default_suffix();
    my $file = "$name-$version-$suffix";
    unlink $file if -e $file;

    _write_file('blib/META.yml', _generated_meta($name, $version, $file)) unless $copied;

    _zip_files('blib', \@files, $file);
    unlink @made;

    my $result = $file;
    my $dest = defined $args->{dist} ? File::Spec->rel2abs($args->{dist}, $home)
             : defined $args->{path} ? File::Spec->catfile($home, $file)
             : undef;
    if (defined $dest and !_same_file($dest, $file)) {
        File::Copy::copy($file, $dest) or croak "Cannot copy $file: $!";
        unlink $file;
        $result = defined $args->{dist} ? $args->{dist} : $file;
    }

    unless ($args->{quiet}) {
        my $pathname = defined $dest ? $dest : File::Spec->rel2abs($file);
        $pathname =~ tr{\\:}{/|} if $^O eq 'MSWin32';
        print "Successfully created binary distribution '$file'.\n",
              "Its contents are accessible in compliant browsers as:\n",
              "    jar:file://$pathname!/MANIFEST\n";
    }
    return $result;
}

# Builds a distribution that has not been built yet with whatever build
# system it brings. Failures show as a missing blib right after.
sub _build_blib {
    if    (-e 'Build')       { system($^X, 'Build') }
    elsif (-e 'Makefile')    { system($Config{make}) }
    elsif (-e 'Build.PL')    { system($^X, 'Build.PL'); system($^X, 'Build') }
    elsif (-e 'Makefile.PL') { system($^X, 'Makefile.PL'); system($Config{make}) }
    return;
}

# Copies the distribution's metadata into blib/META.yml and learns name and
# version from it (or from the Makefile). Returns name, version and whether
# a metadata file was copied.
sub _copy_metadata {
    my ($name, $version) = @_;
    $name =~ s/::/-/g if defined $name;
    my $source = -s 'MYMETA.yml' ? 'MYMETA.yml' : 'META.yml';
    my $copied = 0;
    if (open my $in, '<', $source) {
        open my $out, '>', 'blib/META.yml' or croak "Cannot write blib/META.yml: $!";
        $copied = 1;
        my ($seen_name, $seen_version, $in_version_object, $original);
        while (my $line = <$in>) {
            # An old Module::Build wrote the version as an object; its
            # "original:" line is the version.
            if ($in_version_object) {
                if ($line =~ /^[\s-]/) {
                    $original = _yaml_scalar($1) if $line =~ /^\s+original:\s*(.*?)\s*$/;
                    next;
                }
                $in_version_object = 0;
                print {$out} "version: $original\n" if defined $original;
            }
            if ($line =~ /^distribution_type:/) {
                print {$out} "distribution_type: tuk\n";
                next;
            }
            if (!$seen_name and $line =~ /^name:\s*(.*?)\s*$/) {
                $seen_name = 1;
                ($name = _yaml_scalar($1)) =~ s/::/-/g unless defined $name;
            }
            elsif (!$seen_version and $line =~ /^version:.*Module::Build::Version/) {
                $seen_version = $in_version_object = 1;
                next;
            }
            elsif (!$seen_version and $line =~ /^version:\s*(.*?)\s*$/) {
                $seen_version = 1;
                $version = _yaml_scalar($1) unless defined $version;
            }
            print {$out} $line;
        }
        print {$out} "version: $original\n" if $in_version_object and defined $original;
        $version = $original if !defined $version and defined $original;
        close $out or croak "Cannot write blib/META.yml: $!";
    }
    if ((!defined $name or !defined $version) and open my $makefile, '<', 'Makefile') {
        while (my $line = <$makefile>) {
            $name    = $1 if !defined $name    and $line =~ /^DISTNAME\s*=\s*(.*?)\s*$/;
            $version = $1 if !defined $version and $line =~ /^VERSION\s*=\s*(.*?)\s*$/;
        }
    }
    undef $name    if defined $name    and !length $name;
    undef $version if defined $version and !length $version;
    return ($name, $version, $copied);
}

# A plain YAML scalar as MakeMaker writes it: bare, 'single' or "double" quoted.
sub _yaml_scalar {
    my ($value) = @_;
    if ($value =~ /\A'(.*)'\z/) { ($value = $1) =~ s/''/'/g }
    elsif ($value =~ /\A"(.*)"\z/) { $value = $1 }
    return $value;
}

sub _generated_meta {
    my ($name, $version, $file) = @_;
    return join '', map { "$_\n" }
        "name: $name",
        "version: $version",
        'build_requires: {}',
        'conflicts: {}',
        "dist_name: $file",
        'distribution_type: tuk',
        'dynamic_config: 0',
        "generated_by: 'TUK::Dist version $VERSION'",
        'license: unknown';
}

# ---------------------------------------------------------------- installing

sub install_tuk   { return _install_or_uninstall('install', @_) }
sub uninstall_tuk { return _install_or_uninstall('uninstall', @_) }

my %TARGET_ARG = (
    inst_lib       => 'blib/lib',
    inst_archlib   => 'blib/arch',
    inst_bin       => 'blib/bin',
    inst_script    => 'blib/script',
    inst_man1dir   => 'blib/man1',
    inst_man3dir   => 'blib/man3',
    packlist_read  => 'read',
    packlist_write => 'write',
);

sub _install_or_uninstall {
    my ($mode, @args) = @_;
    my %args = _args(@args);
    my %saved_env = %ENV;
    my @result;
    my $ok = eval {
        $ENV{PERL_INSTALL_ROOT} = $args{prefix} if defined $args{prefix};
        _load_installer($mode);
        @result = _with_archive_tree($args{dist}, 'blib', sub {
            my $name = _meta_name('blib/META.yml');
            $name = $args{name} unless defined $name;
            return unless defined $name and length $name;
            my $path = _name_path($name);
            if ($mode eq 'install') {
                ExtUtils::Install::install(_install_targets($path, \%args),
                    $args{verbose}, 0, $args{uninstall_shadows});
            }
            else {
                my $packlist = defined $args{packlist_read} ? $args{packlist_read}
                    : _rooted($ENV{PERL_INSTALL_ROOT}, "$Config{installsitearch}/auto/$path/.packlist");
                ExtUtils::Install::uninstall($packlist, $args{verbose});
            }
            return 1;
        });
        1;
    };
    my $error = $@;
    %ENV = %saved_env;
    die $error unless $ok;
    return $result[-1];
}

sub _install_targets {
    my ($path, $args) = @_;
    my $lib = contains_binaries('.') ? $Config{installsitearch} : $Config{installsitelib};
    my %targets = (
        read          => "$Config{sitearchexp}/auto/$path/.packlist",
        write         => "$Config{installsitearch}/auto/$path/.packlist",
        'blib/lib'    => $lib,
        'blib/arch'   => $Config{installsitearch},
        'blib/bin'    => $Config{installsitebin},
        'blib/script' => $Config{installsitescript},
        'blib/man1'   => $Config{installsiteman1dir},
        'blib/man3'   => $Config{installsiteman3dir},
    );
    for my $arg (sort keys %TARGET_ARG) {
        next unless exists $args->{$arg};
        if (defined $args->{$arg}) {
            $targets{ $TARGET_ARG{$arg} } = $args->{$arg};
        }
        elsif ($arg !~ /^packlist_/) {
            delete $targets{ $TARGET_ARG{$arg} };
        }
    }
    # A configuration without manual pages names no directory for them.
    for my $source (grep { m{^blib/} } keys %targets) {
        delete $targets{$source} if !length $targets{$source} or $targets{$source} eq 'none';
    }
    %targets = (%targets, %{ $args->{custom_targets} || {} });
    return \%targets;
}

sub _rooted {
    my ($root, $path) = @_;
    return defined $root && length $root ? File::Spec->catfile($root, $path) : $path;
}

# ExtUtils::Install reads PERL_INSTALL_ROOT once, when it is loaded; load it
# again when another root is asked for.
sub _load_installer {
    my ($mode) = @_;
    _need('ExtUtils::Install', ucfirst "${mode}ing a distribution", 'perl-modules-5.36');
    my $probe = File::Spec->catfile(File::Spec->rootdir, 'probe');
    return if ExtUtils::Install::install_rooted_file($probe) eq _rooted($ENV{PERL_INSTALL_ROOT}, $probe);
    delete $INC{'ExtUtils/Install.pm'};
    local $SIG{__WARN__} = sub { warn @_ unless $_[0] =~ /redefined|Prototype mismatch/ };
    require ExtUtils::Install;
    return;
}

sub _meta_name {
    my ($path) = @_;
    open my $fh, '<', $path or return;
    while (my $line = <$fh>) {
        return _yaml_scalar($1) if $line =~ /^name:\s*(.*?)\s*$/;
    }
    return;
}

sub contains_binaries {
    my ($dir) = @_;
    $dir = '.' unless defined $dir;
    my $arch = "$dir/blib/arch";
    return 0 unless -d $arch;
    my $found = 0;
    File::Find::find({ no_chdir => 1, wanted => sub {
        $found = 1 if -f $_ and File::Basename::basename($_) ne '.exists';
    } }, $arch);
    return $found;
}

# ---------------------------------------------------------------- signing

sub sign_tuk {
    my %args = _args(@_);
    my $dist = delete $args{dist};
    delete @args{qw(name suffix)};
    croak "Cannot sign '$dist', an address: download it and sign the file" if $dist =~ $URL;
    _need_signature();
    my $archive = File::Spec->rel2abs($dist);
    return _with_archive_tree($archive, '.', sub {
        croak "'$dist' has no MANIFEST to sign" unless -f 'MANIFEST';
        unless (-e 'SIGNATURE') {
            open my $fh, '>', 'SIGNATURE' or croak "Cannot create SIGNATURE: $!";
            close $fh;
        }
        _list_signature_in_manifest();
        my $result = Module::Signature::sign(overwrite => 1, skip => 0, %args);
        _zip_files('.', [ _files_below('.') ], $archive);
        return $result;
    });
}

sub verify_tuk {
    my %args = _args(@_);
    my $dist = delete $args{dist};
    delete @args{qw(name suffix)};
    _need_signature();
    my $result = _with_archive_tree($dist, '.', sub { Module::Signature::verify(%args) });
    # CANNOT_VERIFY ("0E0", a signature that could not be checked, such as
    # one by an unknown key) equals SIGNATURE_OK as a number but is no good
    # signature.
    my $good = defined $result && "$result" eq Module::Signature::SIGNATURE_OK() ? 1 : 0;
    # The loader's -v ends with status 0 either way, and the signature
    # module says nothing about a good signature (nor about one it could not
    # check): the result is told here.
    if ($good) { print "Signature of '$dist' verified OK.\n" }
    else       { warn "Signature of '$dist' could not be verified.\n" }
    return $good;
}

sub _need_signature {
    my $ok = eval { require Module::Signature; Module::Signature->VERSION(0.25); 1 };
    croak "Module::Signature version 0.25 required" unless $ok;
    return;
}

sub _list_signature_in_manifest {
    open my $in, '<', 'MANIFEST' or croak "Cannot read MANIFEST: $!";
    my @lines = split /\n/, do { local $/; <$in> };
    close $in;
    return if grep { $_ eq 'SIGNATURE' } @lines;
    my ($at) = grep { $lines[$_] !~ /^\s/ } 0 .. $#lines;
    $at = @lines unless defined $at;
    splice @lines, $at, 0, 'SIGNATURE';
    _write_file('MANIFEST', join("\n", @lines));
    return;
}

# ---------------------------------------------------------------- editing

sub merge_tuk {
    my ($base, @more) = @_;
    croak "First argument to merge_tuk() must be the .tuk archive to modify." unless defined $base;
    _check_modifiable($base);
    for my $other (@more) {
        croak "'$other' is not a file or you do not have enough permissions to read it."
            unless -f $other and -r _;
    }
    my @others = map { File::Spec->rel2abs($_) } @more;
    return _rebuild($base, sub {
        my $tree = Cwd::getcwd();
        for my $other (@others) {
            _with_archive_tree($other, '.', sub {
                for my $rel (grep { $_ ne 'MANIFEST' and $_ ne 'META.yml' } _files_below('.')) {
                    my $to = "$tree/blib/$rel";
                    File::Path::mkpath(File::Basename::dirname($to));
                    File::Copy::copy($rel, $to) or croak "Cannot copy $rel from $other: $!";
                }
                _merge_meta('META.yml', "$tree/META.yml") if -f 'META.yml';
            });
        }
    });
}

sub remove_man {
    my ($archive) = @_;
    croak "First argument to remove_man() must be the .tuk archive to modify." unless defined $archive;
    _check_modifiable($archive);
    return _rebuild($archive, sub {
        opendir my $dh, 'blib' or return;
        for my $entry (grep { /\A(?:man\d*|html)\z/ } readdir $dh) {
            File::Path::rmtree("blib/$entry");
        }
        closedir $dh;
    });
}

sub _check_modifiable {
    my ($archive) = @_;
    croak "'$archive' is not a file or you do not have enough permissions to read and modify it."
        unless -f $archive and -r _ and -w _;
    return;
}

my @MERGED_SECTIONS = qw(provides requires build_requires configure_requires recommends);

sub _merge_meta {
    my ($from, $into) = @_;
    my ($load, $dump) = _yaml();
    my $meta = -f $into ? $load->(_read_file($into)) : {};
    my $more = $load->(_read_file($from));
    for my $section (@MERGED_SECTIONS) {
        next unless ref $more->{$section} eq 'HASH';
        $meta->{$section} = {} unless ref $meta->{$section} eq 'HASH';
        @{ $meta->{$section} }{ keys %{ $more->{$section} } } = values %{ $more->{$section} };
    }
    _write_file($into, $dump->($meta));
    return;
}

sub _yaml {
    for my $module (qw(YAML::XS YAML::Syck YAML)) {
        next unless eval "require $module; 1";
        no strict 'refs';
        return (\&{"${module}::Load"}, \&{"${module}::Dump"});
    }
    croak "Cannot merge META.yml files without a YAML reader/writer: install the YAML module (Debian package libyaml-perl)";
}

# Unpacks an archive into base/blib of a temporary directory with its
# META.yml put aside in base/ and no MANIFEST, lets $edit change the tree
# (current directory: base/), builds the archive anew and puts it in place.
sub _rebuild {
    my ($archive, $edit) = @_;
    my $target = File::Spec->rel2abs($archive);
    return _with_tempdir(sub {
        my ($tmp) = @_;
        my $base = "$tmp/base";
        File::Path::mkpath("$base/blib");
        _unpack($target, "$base/blib");
        return _run_in($base, sub {
            rename 'blib/META.yml', 'META.yml' if -e 'blib/META.yml';
            unlink 'blib/MANIFEST';
            $edit->();
            my @name_version;
            unless (-e 'META.yml') {
                my ($name, $version) = parse_dist_name($target);
                @name_version = (name => $name, version => $version);
            }
            my $rebuilt = "$tmp/rebuilt.tuk";
            blib_to_tuk(quiet => 1, dist => $rebuilt, @name_version)
                or croak "Could not rebuild '$archive'";
            my $partial = "$target.$$";
            unless (File::Copy::copy($rebuilt, $partial) and rename $partial, $target) {
                my $error = $!;
                unlink $partial;
                croak "Cannot replace '$archive': $error";
            }
            return $target;
        });
    });
}

sub get_meta {
    my ($archive) = @_;
    return unless defined $archive and -f $archive;
    my $zip = Archive::Zip->new;
    my $old_handler = Archive::Zip::setErrorHandler(sub { });
    my $status = $zip->read($archive);
    Archive::Zip::setErrorHandler($old_handler);
    return unless $status == AZ_OK;
    my $member = $zip->memberNamed('META.yml') or return;
    return scalar $member->contents;
}

sub generate_blib_stub {
    my ($archive) = @_;
    croak "generate_blib_stub() needs the name of the archive to make" unless defined $archive;
    unless (-e 'META.yml') {
        my ($name, $version) = parse_dist_name($archive);
        croak "Cannot tell name and version from the archive name '$archive'"
            unless defined $name and defined $version;
        _write_file('META.yml', _generated_meta($name, $version, (File::Spec->splitpath($archive))[2]));
    }
    File::Path::mkpath(['blib/lib', 'blib/script']);
    return 1;
}

# ---------------------------------------------------------------- archives and files

# Runs $code in a temporary directory holding the unpacked archive (a path or
# an address) below $subdir ('.' or 'blib'); the directory goes afterwards.
sub _with_archive_tree {
    my ($dist, $subdir, $code) = @_;
    return _with_tempdir(sub {
        my ($tmp) = @_;
        my $archive = $dist =~ $URL ? _fetch($dist, $tmp) : File::Spec->rel2abs($dist);
        my $tree = "$tmp/tree";
        my $unpack_to = $subdir eq '.' ? $tree : "$tree/$subdir";
        File::Path::mkpath($unpack_to);
        _unpack($archive, $unpack_to);
        return _run_in($tree, $code);
    });
}

sub _unpack {
    my ($archive, $dir) = @_;
    my @errors;
    my $old_handler = Archive::Zip::setErrorHandler(sub { push @errors, "@_" unless "@_" =~ /stat/ });
    my $zip = Archive::Zip->new;
    my $status = eval { $zip->read($archive) };
    Archive::Zip::setErrorHandler($old_handler);
    if (!defined $status or $status != AZ_OK) {
        chomp @errors;
        croak "Cannot read '$archive' as a zip archive" . (@errors ? ": $errors[0]" : '');
    }
    warn @errors if @errors;

    # Every member has to land inside $dir: no absolute names, no "..", no
    # symbolic links that later writes or copies could follow.
    for my $member ($zip->members) {
        my $name = $member->fileName;
        croak "Refusing to unpack '$archive': member '$name' would be written outside the target directory"
            if $name =~ m{\A[/\\]} or $name =~ m{\A[A-Za-z]:} or grep { $_ eq '..' } split m{[/\\]}, $name;
        croak "Refusing to unpack '$archive': member '$name' is a symbolic link"
            if $member->isSymbolicLink;
    }
    for my $member ($zip->members) {
        my $path = File::Spec->catfile($dir, $member->fileName);
        if ($member->isDirectory) {
            File::Path::mkpath($path);
            next;
        }
        $member->extractToFileNamed($path) == AZ_OK
            or croak "Cannot unpack '" . $member->fileName . "' from '$archive'";
    }
    return;
}

# Zips the files (paths relative to $dir) into $archive, written beside it
# first so that a failure leaves an old archive whole.
sub _zip_files {
    my ($dir, $files, $archive) = @_;
    my $zip = Archive::Zip->new;
    for my $rel (@$files) {
        my $member = $zip->addFile("$dir/$rel", $rel) or croak "Cannot add $dir/$rel to $archive";
        $member->desiredCompressionMethod(COMPRESSION_DEFLATED);
    }
    my $partial = "$archive.$$";
    unless ($zip->writeToFileNamed($partial) == AZ_OK and rename $partial, $archive) {
        my $error = $!;
        unlink $partial;
        croak "Cannot write $archive: $error";
    }
    return;
}

sub _fetch {
    my ($url, $dir) = @_;
    _need('LWP::UserAgent', "Fetching '$url'", 'libwww-perl');
    # The local name comes from the address, so it is kept to a plain file name.
    my ($leaf) = $url =~ m{([^/?#]+)(?:[?#].*)?\z};
    $leaf = '' unless defined $leaf;
    $leaf =~ s/[^A-Za-z0-9_.+-]/_/g;
    $leaf = 'download.tuk' if $leaf !~ /\A\w/;
    my $local = File::Spec->catfile($dir, $leaf);
    my $response = LWP::UserAgent->new(timeout => 60)->get($url, ':content_file' => $local);
    croak "Cannot fetch '$url': " . $response->status_line unless $response->is_success;
    return $local;
}

sub _need {
    my ($module, $what, $package) = @_;
    return if eval "require $module; 1";
    croak "$what needs the Perl module $module (Debian package $package), which cannot be loaded: $@";
}

# Readable plain files below $root, relative to it with "/", in byte order.
sub _files_below {
    my ($root) = @_;
    my @files;
    File::Find::find({ no_chdir => 1, wanted => sub {
        push @files, substr($File::Find::name, length($root) + 1) if -f $_ and -r _;
    } }, $root);
    tr{\\}{/} for @files;
    return sort @files;
}

sub _same_file {
    my ($a, $b) = @_;
    my @a = stat $a or return 0;
    my @b = stat $b or return 0;
    return $a[0] == $b[0] && $a[1] == $b[1];
}

sub _run_in {
    my ($dir, $code) = @_;
    my $back = Cwd::getcwd();
    chdir $dir or croak "Cannot change to directory '$dir': $!";
    my @result;
    my $ok = eval { @result = $code->(); 1 };
    my $error = $@;
    chdir $back or croak "Cannot change back to directory '$back': $!";
    die $error unless $ok;
    return wantarray ? @result : $result[-1];
}

sub _with_tempdir {
    my ($code) = @_;
    my $template = File::Spec->catfile(File::Spec->tmpdir, 'tukXXXXX');
    my $dir = eval { File::Temp::tempdir($template, CLEANUP => 0) }
        or croak "Could not create temporary directory from template '$template': $!";
    my @result;
    my $ok = eval { @result = $code->($dir); 1 };
    my $error = $@;
    File::Path::rmtree($dir);
    die $error unless $ok;
    return wantarray ? @result : $result[-1];
}

sub _read_file {
    my ($path) = @_;
    open my $fh, '<:raw', $path or croak "Cannot read $path: $!";
    local $/;
    my $text = <$fh>;
    return defined $text ? $text : '';
}

sub _write_file {
    my ($path, $text) = @_;
    open my $fh, '>:raw', $path or croak "Cannot write $path: $!";
    print {$fh} $text;
    close $fh or croak "Cannot write $path: $!";
    return;
}

1;
