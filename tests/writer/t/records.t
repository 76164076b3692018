#!/usr/bin/perl
# The FILE records of the bundle modes: what tukl carries and how each
# record is stored (documentation stripped, known modules patched,
# libraries byte for byte); writing again from inside a packed file, from
# ModuleCache and the private directory; one record per name, the first
# file in byte order winning; no record for a ".pmc" path or a static
# library; -b without the core library; TUK_VERBATIM; a script loader.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Test::More;
use Config;
use TukTest qw(scratch_dir slurp spit source_dir);
use PackFixture qw(write_zip probe_script run_packed parse_report record_content);
use WriterTest qw(tukl_path run_tukl run_script_loader packed_layout record_names);

plan skip_all => 'build/bin/tukl is not built' unless -x tukl_path();

my $scratch = scratch_dir();
my $n = 0;
sub fresh { my $d = "$scratch/t" . ++$n; mkdir $d or die "$d: $!"; return $d }
my $runtime = source_dir() . '/runtime';

# Each record's one content, by record path.
sub contents_of {
    my ($layout) = @_;
    my %content;
    for my $path (record_names($layout)) {
        my @copies = @{ $layout->{record}{$path} };
        die "$path is stored " . @copies . " times" unless @copies == 1;
        $content{$path} = $copies[0]{content};
    }
    return \%content;
}

my $tukl = contents_of(packed_layout(tukl_path()));

subtest 'tukl carries the runtime, the zip library and what they load' => sub {
    my @need = qw(TUK.pm TUK/Heavy.pm TUK/SetupProgname.pm TUK/SetupTemp.pm TUK/Dist.pm TUK/Filter.pm
                  TUK/Filter/PodStrip.pm TUK/Filter/PatchContent.pm Archive/Zip.pm
                  Archive/Zip/ZipFileMember.pm Compress/Zlib.pm Compress/Raw/Zlib.pm Digest/SHA.pm
                  XSLoader.pm DynaLoader.pm IO/File.pm File/Temp.pm File/Find.pm File/Copy.pm
                  Config.pm Config_heavy.pl PerlIO/scalar.pm
                  auto/Compress/Raw/Zlib/Zlib.so auto/Digest/SHA/SHA.so auto/IO/IO.so
                  auto/Fcntl/Fcntl.so auto/Cwd/Cwd.so auto/List/Util/Util.so auto/PerlIO/scalar/scalar.so);
    is_deeply [ grep { !exists $tukl->{$_} } @need ], [], 'every module and library it needs';
    note 'tukl records: ', join ' ', sort keys %$tukl;
};

subtest 'each record as the writer stores it' => sub {
    my (@wrong, $modules, $libraries);
    for my $path (sort keys %$tukl) {
        my $content = $tukl->{$path};
        if ($path =~ /\.pm\z/) {
            my ($source) = $content =~ /\A#line 1 "([^"]+)"\n/ or push(@wrong, "$path: no #line 1"), next;
            $modules++;
            push @wrong, "$path: not $source filtered" unless $content eq record_content($path, $source);
            push @wrong, "$path: packed from elsewhere" unless $source =~ m{/\Q$path\E\z};
        }
        elsif ($path =~ m{\Aauto/(.*)/[^/]+\.so\z}) {
            # Beside the module it belongs to.
            $libraries++;
            my ($lib_dir) = ($tukl->{"$1.pm"} // '') =~ /\A#line 1 "(.*)\/\Q$1\E\.pm"\n/;
            my $source = defined $lib_dir ? slurp("$lib_dir/$path") : undef;
            push @wrong, "$path: not byte for byte" unless defined $source && $source eq $content;
        }
    }
    is_deeply \@wrong, [], "$modules modules filtered, $libraries libraries unchanged";
    like $tukl->{'XSLoader.pm'}, qr/^\s*goto \\&XSLoader::bootstrap_inherit;$/m,
        'XSLoader leaves every library to the loader wrapper';
    like $tukl->{'TUK.pm'}, qr{\A#line 1 "\Q$runtime\E/TUK.pm"\n}, 'the runtime comes from runtime/';
    unlike join('', map { $tukl->{$_} } grep { /\.pm\z/ } keys %$tukl), qr/^=head1/m, 'no documentation left';
};

subtest 'writing from inside a packed file rewrites its records' => sub {
    my $dir = fresh();
    write_zip("$dir/app.tuk", 'script/main.pl' => probe_script(), 'lib/Extra.pm' => "package Extra; 1;\n");
    my $r = run_tukl(['-q', '-B', "-O$dir/app", "$dir/app.tuk"], tmpdir => $dir);
    is $r->{status}, 0, 'a packed program' or diag $r->{err};
    my $app = packed_layout("$dir/app");

    $r = run_packed("$dir/app", args => ['--tuk-options', '-B', "-O$dir/again"], tmpdir => $dir);
    is $r->{status}, 0, 'writes with --tuk-options' or diag $r->{err};
    like $r->{out}, qr/^Packing "Archive\/Zip.pm"\.\.\.\nWritten as "Archive\/Zip.pm"$/m,
        'a module from a FILE record is shown by its record path';
    like $r->{out}, qr{^Packing "[^"]+/cache-[0-9a-f]{40}/[0-9a-f]{8}\.so"\.\.\.\nWritten as "auto/IO/IO.so"$}m,
        'a library by its file in the private directory, written under its record path';
    my $again = packed_layout("$dir/again");
    ok $again->{loader} eq $app->{loader}, 'the loader is the launcher image alone';
    is_deeply contents_of($again), contents_of($app), 'the same records, unchanged';
    is $again->{zip_start}, undef, 'the old zip is not copied';

    $r = run_packed("$dir/app", args => ['--tuk-options', '-q', "-O$dir/bare"], tmpdir => $dir);
    my $bare = packed_layout("$dir/bare");
    ok $bare->{loader} eq $app->{loader} && $bare->{archive_length} == 46, 'without a bundle: the loader alone';
};

# A perl that loaded, before the bootstrap runs as the writer, Dup.pm from
# two directories (the one in byte order first is not the one @INC finds
# first), a ".pmc" path and a static library.
sub write_with_extras {
    my ($dir, %opt) = @_;
    my ($first, $second) = ("$dir/a", "$dir/b");
    mkdir $_ for $first, $second, "$first/auto";
    my $pod = "\n=head1 NAME\n\nDup - documented\n\n=cut\n\n1;\n";
    spit("$first/Dup.pm", "\xEF\xBB\xBFpackage Dup; our \$from = 'a';\n$pod");
    spit("$second/Dup.pm", "package Dup; our \$from = 'b';\n$pod");
    spit("$first/Pmc.pmc", "package Pmc; 1;\n");
    spit("$first/auto/Static.a", "!<arch>\n");
    spit("$first/Extras.pm", join "\n", 'package Extras;', 'require Dup;', qq{require "$first/Dup.pm";},
         'require "Pmc.pmc";', qq{\$INC{"Static.a"} = "$first/auto/Static.a";}, '1;', '');
    return run_script_loader([ "-I$runtime", @{ $opt{options} || [] }, "-O$dir/out" ],
                             perl_args => [ "-I$second", "-I$first", '-MExtras' ],
                             tmpdir => $dir, env => $opt{env});
}

subtest 'one record per name; none for a .pmc path or a static library' => sub {
    my $dir = fresh();
    my $r = write_with_extras($dir, options => ['-B']);
    is $r->{status}, 0, 'written' or diag $r->{err};
    my $records = contents_of(packed_layout("$dir/out"));
    like $records->{'Dup.pm'}, qr/\A#line 1 "\Q$dir\E\/a\/Dup.pm"\npackage Dup; our \$from = 'a';/,
        'Dup.pm once, from the first file in byte order, stripped and without its byte order mark';
    like $r->{out}, qr{^Packing "\Q$dir\E/a/Dup.pm"\.\.\.\nWritten as "Dup.pm"$}m, 'its messages';
    unlike $r->{out}, qr{\Q$dir\E/b/Dup.pm}, 'the second file is not packed';
    is_deeply [ grep { /Pmc|Static/ } keys %$records ], [], 'no record for Pmc.pmc or Static.a';
    ok exists $records->{'Carp.pm'}, '-B takes the core library too';
};

subtest '-b leaves out the core library; TUK_VERBATIM keeps documentation' => sub {
    my $dir = fresh();
    my $r = write_with_extras($dir, options => ['-b'], env => { TUK_VERBATIM => 1 });
    is $r->{status}, 0, 'written' or diag $r->{err};
    my $records = contents_of(packed_layout("$dir/out"));
    my $core = join '|', map { quotemeta $Config{$_} } qw(archlibexp privlibexp);
    my @packed = $r->{out} =~ /^Packing "([^"]+)"/mg;
    ok @packed > 50, scalar(@packed) . ' files packed';
    is_deeply [ grep { /\A(?:$core)\// } @packed ], [], 'none from the core library';
    ok exists $records->{'Archive/Zip.pm'} && exists $records->{'TUK.pm'}, 'the rest is there';
    like $records->{'Dup.pm'}, qr/\Apackage Dup; our \$from = 'a';\n\n=head1 NAME\n/,
        'a module kept as it is, but for the byte order mark';
};

subtest 'a script loader loses its documentation' => sub {
    my $dir = fresh();
    my $text = slurp(source_dir() . '/bootstrap/tuk.pl');
    my $script = spit("$dir/loader.pl", "#!/usr/bin/perl\n=head1 NAME\n\nloader\n\n=cut\n$text");
    my $r = run_script_loader(["-I$runtime", '-q', "-O$dir/out"], script => $script, tmpdir => $dir);
    is $r->{status}, 0, 'written' or diag $r->{err};
    my $loader = packed_layout("$dir/out")->{loader};
    like $loader, qr/\A#!\/usr\/bin\/perl\n#line 2 "\Q$script\E"\n#line 7\neval 'exec/, 'stripped';
    spit("$dir/hello.pl", qq{print "hello \@ARGV\\n";\n});
    $r = run_script_loader(["$dir/hello.pl", 'you'], script => "$dir/out", tmpdir => $dir,
                           perl_args => ["-I$runtime"]);
    is $r->{out}, "hello you\n", 'and still runs programs' or diag $r->{err};

    $r = run_script_loader(["-I$runtime", '-q', "-O$dir/verbatim"], script => $script, tmpdir => $dir,
                           env => { TUK_VERBATIM => 1 });
    ok packed_layout("$dir/verbatim")->{loader} eq slurp($script), 'with TUK_VERBATIM: unchanged';
};

done_testing;
