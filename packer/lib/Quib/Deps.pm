package Quib::Deps;

=head1 NAME

Quib::Deps - finds every file a Perl program needs, to pack it

=head1 SYNOPSIS

    use Quib::Deps qw(find_dependencies);

    my $found = find_dependencies(
        script   => 'tool.pl',
        includes => ['lib'],             # -I
        add      => ['Storable'],        # -M
        exclude  => ['Win32'],           # -X
        note     => sub { print STDERR "quib: @_\n" },
    );
    # $found->{files}:  { 'POSIX.pm' => '/usr/lib/.../POSIX.pm',
    #                     'auto/POSIX/POSIX.so' => '/usr/lib/.../POSIX.so', ... }
    # $found->{shlibs}: { 'libbz2.so.1.0' => '/lib/x86_64-linux-gnu/libbz2.so.1.0' }

=head1 DESCRIPTION

Two looks at the program, each filling the other's gaps:

=over

=item the trace

The program is compiled (C<perl -c>) with L<Quib::Trace> loaded first;
what compiling it loads (C<%INC>) and the extension libraries it loads are
what it needs for certain, with the module search list it set up (C<use
lib>).

=item the static scan

The program and every module found are read for C<use> and C<require>
(L<Quib::Scan>), which finds modules loaded later, inside routines. Those
are loaded in the next trace, which shows what they pull in in turn, and
so on until nothing new turns up.

=back

With each module come the files of its "auto" directory (its extension
library, the bootstrap file, autoloaded ".al" routines and "autosplit.ix"),
the files some modules read at run time (Config's Config_heavy.pl and
Config_git.pl, the Unicode tables of unicore/ for charnames and
Unicode::UCD), and the modules perl loads by itself when the program's own
code names an I/O layer (C<:encoding(...)>, C<:via(...)>) or, in perls
before 5.30, uses Unicode properties (utf8_heavy.pl). For each extension library, the native libraries it needs
beyond glibc's come along (L<Quib::SharedLibs>).

Keys of C<files> are paths relative to a library directory, as C<require>
names them ("Foo/Bar.pm", "auto/Foo/Bar/Bar.so", "Config_heavy.pl"); values
are the files they come from.

=head2 Errors

Raised as texts ending in a line end:

=over

=item * the program does not compile: perl's own message;

=item * a module the program's own code needs cannot be found: its name
and where it is used (file and line). The program's own code is the script
and the modules found through C<includes> or through directories the
script adds itself (C<use lib>). A module that is only used inside an
C<eval>, behind an C<if>/C<unless> on the same line or through C<use if>
is not an error, and neither is a module that installed modules look for
without needing it; C<note> tells of these;

=item * a module of C<add> cannot be found.

=back

C<exclude> leaves modules out (with their "auto" files); their own static
references are not followed.

=cut

use strict;
use warnings;
use Exporter 'import';
use Config ();
use Cwd ();
use File::Spec;
use File::Temp ();
use Quib::Scan qw(module_references module_file);
use Quib::SharedLibs qw(needed_libraries);
use Quib::Process qw(run_command);

our @EXPORT_OK = qw(find_dependencies module_name);

# When the first file is packed, these come along (a path ending in "/" is
# a whole directory). Missing ones are skipped: they differ between perls.
my @COMPANION_FILES = (
    ['Config.pm'            => 'Config_heavy.pl', 'Config_git.pl'],
    ['_charnames.pm'        => 'unicore/Name.pl', 'unicore/Name.pm'],
    ['Unicode/UCD.pm'       => 'unicore/'],
    ['Unicode/Normalize.pm' => 'unicore/CombiningClass.pl', 'unicore/Decomposition.pl'],
    ['utf8_heavy.pl'        => 'unicore/'],
);

# Files perl loads by itself when the program's own code does something:
# Unicode properties (through utf8_heavy.pl, in perls before 5.30) and
# I/O layers named in open or binmode.
my @IMPLICIT_LOADS = (
    [qr/\\[pP](?:\{|[A-Z])/ => 'utf8_heavy.pl'],
    [qr/:encoding\(/         => 'PerlIO/encoding.pm'],
    [qr/:via\(/              => 'PerlIO/via.pm'],
);

my $MAX_TRACES = 10;

my $OWN_LIB = do {
    (my $dir = File::Spec->rel2abs(__FILE__)) =~ s{/Quib/Deps\.pm\z}{};
    $dir;
};

sub module_name {
    my ($file) = @_;
    return $file unless $file =~ /\.pm\z/;
    (my $name = $file) =~ s/\.pm\z//;
    $name =~ s{/}{::}g;
    return $name;
}

# "Foo::Bar" or "Foo/Bar.pm" as the file require names.
sub _as_file {
    my ($module) = @_;
    return $module if $module =~ m{/|\.p[lm]\z};
    return module_file($module);
}

sub find_dependencies {
    my (%opt) = @_;
    my $self = bless {
        script   => File::Spec->rel2abs($opt{script}),
        taint    => [ _shebang_taint($opt{script}) ],
        includes => [ map { File::Spec->rel2abs($_) } @{ $opt{includes} || [] } ],
        perl     => $^X,
        note     => $opt{note} || sub { },
        exclude  => { map { (_as_file($_) => 1) } @{ $opt{exclude} || [] } },
        files    => {},
        to_scan  => [],
        requests => {},
        missing  => [],
    }, __PACKAGE__;

    my @added = map { _as_file($_) } @{ $opt{add} || [] };
    $self->{requests}{$_} = 1 for @added;
    $self->{baseline} = { map { ($_ => 1) } $self->_default_dirs };

    my $trace = $self->_trace;
    $self->_use_trace_dirs($trace);
    for my $i (0 .. $#added) {
        my $source = $self->_resolve($added[$i])
            or die "cannot find module $opt{add}[$i] (given with -M)\n";
        $self->_want($added[$i], $source);
    }
    $self->_scan_file($self->{script}, 'script');

    # Modules found only by the scan are loaded in the next trace, to see
    # what they load in turn.
    $self->_take_trace($trace);
    for my $round (1 .. $MAX_TRACES) {
        $self->_close_statically;
        my @new = grep { /\.pm\z/ && !$self->{requests}{$_} && !$trace->{inc}{$_} }
                  sort keys %{ $self->{files} };
        last unless @new;
        $self->{requests}{$_} = 1 for @new;
        $trace = $self->_trace;
        $self->_take_trace($trace);
    }
    $self->_close_statically;

    die join '', map { "$_\n" } @{ $self->{missing} } if @{ $self->{missing} };

    my %shlibs;
    for my $file (sort grep { _is_native_library($_) } keys %{ $self->{files} }) {
        %shlibs = (%shlibs, needed_libraries($self->{files}{$file}));
    }
    return { files => $self->{files}, shlibs => \%shlibs };
}

sub _is_native_library {
    my ($file) = @_;
    return $file =~ m{\Aauto/.*\.\Q$Config::Config{dlext}\E(?:\.[\d.]+)?\z};
}

# ------------------------------------------------------------------ trace

sub _default_dirs {
    my ($self) = @_;
    my $r = run_command([ $self->{perl}, '-e', 'print "$_\n" for grep { !ref } @INC' ]);
    die "cannot run $self->{perl}: $r->{output}" if $r->{status};
    return map { File::Spec->rel2abs($_) } split /\n/, $r->{output};
}

sub _trace {
    my ($self) = @_;
    my $out = File::Temp->new(TMPDIR => 1, TEMPLATE => 'quib-trace-XXXXXX');
    my $r = run_command([ $self->{perl}, @{ $self->{taint} }, "-I$OWN_LIB", (map { "-I$_" } @{ $self->{includes} }),
                          '-MQuib::Trace', '-c', $self->{script} ],
        env => { QUIB_TRACE => "$out", QUIB_TRACE_REQUIRE => join("\n", sort keys %{ $self->{requests} }) });
    die _compile_failure($self->{script}, $r->{output}) if $r->{status};

    my %trace = (inc => {}, so => [], dirs => []);
    open my $fh, '<', "$out" or die "cannot read the trace of $self->{script}: $!\n";
    while (my $line = <$fh>) {
        chomp $line;
        my ($kind, @fields) = split /\t/, $line;
        if    ($kind eq 'INC') { $trace{inc}{ $fields[0] } = File::Spec->rel2abs($fields[1]) }
        elsif ($kind eq 'SO')  { push @{ $trace{so} }, File::Spec->rel2abs($fields[0]) }
        elsif ($kind eq 'DIR') { push @{ $trace{dirs} }, File::Spec->rel2abs($fields[0]) }
    }
    return \%trace;
}

# A script whose #! line asks for taint checks can only be compiled with them.
sub _shebang_taint {
    my ($script) = @_;
    open my $fh, '<', $script or die "cannot read $script: $!\n";
    my $first = <$fh> // '';
    return $first =~ /\A#!.*\s-[acdhlnpsuvwCDESUWX]*([tT])/ ? ("-$1") : ();
}

sub _compile_failure {
    my ($script, $output) = @_;
    $output =~ s/^.*syntax OK\n//m;
    if ($output =~ /^Can't locate (\S+) in \@INC.* at (.+?) line (\d+)\.$/m) {
        return "cannot find module " . module_name($1) . ", used at $2 line $3\n";
    }
    return "$script does not compile:\n$output";
}

sub _use_trace_dirs {
    my ($self, $trace) = @_;
    my %seen;
    $self->{dirs} = [ grep { !$seen{$_}++ } @{ $self->{includes} }, @{ $trace->{dirs} } ];
    # The program's own directories: -I, and those it adds itself.
    $self->{own_dirs} = [ @{ $self->{includes} },
                          grep { !$self->{baseline}{$_} && $_ ne $OWN_LIB } @{ $trace->{dirs} } ];
    return;
}

sub _take_trace {
    my ($self, $trace) = @_;
    for my $file (sort keys %{ $trace->{inc} }) {
        my $source = $trace->{inc}{$file};
        if ($file =~ m{\A/|(?:\A|/)\.\.?/} || !-f $source) {
            $self->{note}->("not packed: $file (loaded from $source)");
            next;
        }
        $self->_want($file, $source);
    }
    for my $library (@{ $trace->{so} }) {
        my ($file) = map { index($library, "$_/auto/") == 0 ? substr($library, length($_) + 1) : () }
                     @{ $self->{dirs} };
        if (defined $file) { $self->_want($file, $library) }
        else { $self->{note}->("not packed: $library (outside the module search list)") }
    }
    return;
}

# ------------------------------------------------------------------ static

sub _close_statically {
    my ($self) = @_;
    while (my $item = shift @{ $self->{to_scan} }) {
        $self->_scan_file(@$item);
    }
    return;
}

sub _scan_file {
    my ($self, $path, $file) = @_;
    open my $fh, '<', $path or die "cannot read $path: $!\n";
    my $text = do { local $/; <$fh> } // '';
    my $own = $file eq 'script' || grep { index($path, "$_/") == 0 } @{ $self->{own_dirs} };

    for my $ref (module_references($text)) {
        next if $self->{exclude}{ $ref->{file} } || $self->{files}{ $ref->{file} };
        if (my $source = $self->_resolve($ref->{file})) {
            $self->_want($ref->{file}, $source);
            next;
        }
        my $what = module_name($ref->{file});
        if ($own && !$ref->{optional}) {
            push @{ $self->{missing} }, "cannot find module $what, used at $path line $ref->{line}";
        }
        elsif ($own) {
            $self->{note}->("left out $what, used at $path line $ref->{line} (not installed; optional there)");
        }
    }
    for my $load (@IMPLICIT_LOADS) {
        my ($pattern, $file) = @$load;
        next unless $own && $text =~ $pattern;
        my $source = $self->_resolve($file);
        $self->_want($file, $source) if $source;
    }
    return;
}

sub _resolve {
    my ($self, $file) = @_;
    for my $dir (@{ $self->{dirs} }) {
        return "$dir/$file" if -f "$dir/$file";
    }
    return;
}

# ------------------------------------------------------------------ the set

sub _want {
    my ($self, $file, $source) = @_;
    return if $self->{files}{$file} || $self->_excluded($file);
    $self->{files}{$file} = $source;
    push @{ $self->{to_scan} }, [ $source, $file ] if $file =~ /\.(?:pm|pl|al|ix)\z/;
    $self->_want_auto_files($file) if $file =~ /\.pm\z/;
    for my $rule (@COMPANION_FILES) {
        my ($trigger, @companions) = @$rule;
        next unless $file eq $trigger;
        $self->_want_path($_) for @companions;
    }
    return;
}

sub _excluded {
    my ($self, $file) = @_;
    return 1 if $self->{exclude}{$file};
    my ($auto_of) = $file =~ m{\Aauto/(.+)/[^/]+\z} or return 0;
    return $self->{exclude}{"$auto_of.pm"} ? 1 : 0;
}

# The files of a module's auto directory, from the first library directory
# that has one (where DynaLoader and AutoLoader look).
sub _want_auto_files {
    my ($self, $file) = @_;
    (my $auto = "auto/$file") =~ s/\.pm\z//;
    my ($dir) = grep { -d "$_/$auto" } @{ $self->{dirs} } or return;
    opendir my $dh, "$dir/$auto" or return;
    for my $name (sort readdir $dh) {
        next if $name =~ /\A\.(?:\.?|packlist|exists)\z/ || !-f "$dir/$auto/$name";
        $self->_want("$auto/$name", "$dir/$auto/$name");
    }
    return;
}

sub _want_path {
    my ($self, $path) = @_;
    if ($path !~ m{/\z}) {
        my $source = $self->_resolve($path);
        $self->_want($path, $source) if $source;
        return;
    }
    my ($dir) = grep { -d "$_/$path" } @{ $self->{dirs} } or return;
    require File::Find;
    File::Find::find({ no_chdir => 1, wanted => sub {
        return unless -f $_;
        $self->_want(substr($_, length($dir) + 1), $_);
    } }, "$dir/$path");
    return;
}

1;
